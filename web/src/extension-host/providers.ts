// What a provider reference key names, for result records and menus: a
// capability instance of a service, a workflow or a provider of the host.
import {
  HOST_PROVIDER_PREFIX,
  parseCapabilityRefKey,
  parseProviderRefId,
  WORKFLOW_PROVIDER_PREFIX,
} from '../shell/instances/refs';
import type { CapabilityInstanceIndex } from './capabilityIndex';

export interface ProviderRefSnapshot {
  providerRefKey: string;
  providerSource: 'extension' | 'workflow' | 'host';
  providerLabel: string;
  providerMeta: Record<string, unknown>;
}

export interface ProviderLookups {
  index: Pick<CapabilityInstanceIndex, 'getEntry'>;
  workflowName?(workflowId: string): string | null;
  /** The host providers available now, by id, with their labels ("host:ocr:native" while native OCR is there). */
  hostProviders?(): Record<string, string>;
}

/** The snapshot of a provider reference, or null for a key of another kind or an unknown provider. */
export function providerRefSnapshot(key: string, lookups: ProviderLookups): ProviderRefSnapshot | null {
  const capability = parseCapabilityRefKey(key);
  if (capability) {
    const entry = lookups.index.getEntry(key);
    if (!entry) return null;
    return {
      providerRefKey: key,
      providerSource: 'extension',
      providerLabel: entry.capabilityDisplayModel.qualifiedCapabilityDisplayName,
      providerMeta: { instanceId: entry.instanceId, extensionId: entry.extensionId, capabilityId: entry.capabilityId, capability: entry.capability },
    };
  }
  const workflowId = parseProviderRefId(key, WORKFLOW_PROVIDER_PREFIX);
  if (workflowId !== null) {
    const name = lookups.workflowName?.(workflowId);
    return name ? { providerRefKey: key, providerSource: 'workflow', providerLabel: name, providerMeta: { workflowId } } : null;
  }
  const hostId = parseProviderRefId(key, HOST_PROVIDER_PREFIX);
  if (hostId !== null) {
    const label = lookups.hostProviders?.()[hostId];
    return label ? { providerRefKey: key, providerSource: 'host', providerLabel: label, providerMeta: { hostProviderId: hostId } } : null;
  }
  return null;
}
