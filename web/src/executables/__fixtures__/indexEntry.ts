// A capability instance index entry for tests and benchmarks: service i's
// translation capability, enabled and configured unless overridden.
import type { CapabilityIndexEntry } from '../../extension-host/capabilityIndex';

export function indexEntry(i: number, over: Partial<CapabilityIndexEntry> = {}): CapabilityIndexEntry {
  return {
    capabilityInstanceRefKey: `capability-ref:v1:service:inst-${i}:cap-${i}`,
    capability: 'translation',
    ownerType: 'service',
    ownerId: `inst-${i}`,
    instanceId: `inst-${i}`,
    extensionId: 'extension:official/x',
    capabilityId: 'translate',
    templateId: null,
    capabilityDisplayModel: { qualifiedCapabilityDisplayName: `S${i} · T`, capabilityDisplayName: 'T', serviceDisplayName: `S${i}` },
    displayName: 'T',
    icon: null,
    input: 'text',
    output: 'text',
    languages: null,
    configReady: true,
    enabled: true,
    disabledReason: null,
    conditions: null,
    routing: null,
    usageLimits: [],
    historyRetention: null,
    historyMaxEntries: null,
    cancellable: true,
    streaming: false,
    sink: null,
    ...over,
  };
}
