// Rebuilding a window's catalog: 500 capability instance snapshots, the
// built-ins and the presets projected, search texts filled, missing entries
// recomputed and the list ordered. Target: median under 5 ms.
// Run: npx vitest bench --run src/executables/catalog.bench.ts (from web/)
import { bench, describe } from 'vitest';
import type { CapabilityIndexEntry } from '../extension-host/capabilityIndex';
import { workflowExecutable } from '../workflows/asExecutable';
import { PRESET_WORKFLOWS } from '../workflows/presets';
import { BUILTIN_DECLARATIONS, builtinCatalogEntry } from './builtins';
import { capabilityCatalogEntry } from './extensionSync';
import { buildMissingEntries, collectReferences } from './missing';
import { ExecutableCatalog } from './registry';

const snapshots: CapabilityIndexEntry[] = Array.from({ length: 500 }, (_, i) => ({
  capabilityInstanceRefKey: `capability-ref:v1:service:extension%3Aofficial%2Fbench.${i % 25}%23inst-${i % 50}:cap-${i}`,
  capability: i % 3 === 0 ? 'ocr' : 'translation',
  ownerType: 'service',
  ownerId: `inst-${i % 50}`,
  instanceId: `extension:official/bench.${i % 25}#inst-${i % 50}`,
  extensionId: `extension:official/bench.${i % 25}`,
  capabilityId: i % 3 === 0 ? 'ocr' : 'translate',
  templateId: null,
  capabilityDisplayModel: { qualifiedCapabilityDisplayName: `Service ${i % 50} · Capability ${i}`, capabilityDisplayName: `Capability ${i}`, serviceDisplayName: `Service ${i % 50}` },
  displayName: `Capability ${i}`,
  icon: null,
  input: 'text',
  output: 'text',
  languages: null,
  configReady: i % 7 !== 0,
  enabled: i % 11 !== 0,
  disabledReason: null,
  conditions: null,
  routing: null,
  usageLimits: [],
  historyRetention: null,
  historyMaxEntries: null,
  cancellable: true,
  streaming: false,
}));

const settings: Record<string, unknown> = {
  'shortcuts.bindings': { 'app:core/copy': 'Ctrl+1', 'user:workflow/wf-deadbeef': 'Ctrl+2' },
  'surface.bindings': snapshots.slice(0, 40).map((s) => ({ slotId: 'builtin.capsule/executables', executableRef: { type: 'capability-instance', capabilityRef: s.capabilityInstanceRefKey } })),
  'workflows.definitions': [{ id: 'user:workflow/wf-00000001', nodes: [{ nodeType: 'step', executableId: 'capability-ref:v1:gone' }] }],
};

const durations: number[] = [];

const workflowDeps = { run: async () => ({ outcome: 'rejected-concurrent' as const }), inputOf: () => 'text', translate: (k: string) => k };

describe('catalog rebuild', () => {
  bench('500 capability snapshots + built-ins + presets', () => {
    const started = performance.now();
    const catalog = new ExecutableCatalog();
    catalog.upsertMany(BUILTIN_DECLARATIONS.map((d) => builtinCatalogEntry(d)));
    catalog.upsertMany(PRESET_WORKFLOWS.map((wf) => workflowExecutable(wf, workflowDeps).entry));
    catalog.upsertMany(snapshots.map(capabilityCatalogEntry));
    catalog.setMissing(buildMissingEntries(collectReferences((key) => settings[key]), (id) => !!catalog.getReal(id), 'common.status.removedCapability'));
    if (catalog.list().length < 500) throw new Error('catalog incomplete');
    durations.push(performance.now() - started);
  }, {
    teardown: () => {
      if (!durations.length) return;
      const sorted = [...durations].sort((a, b) => a - b);
      console.log(`[catalog bench] median ${sorted[Math.floor(sorted.length / 2)].toFixed(3)} ms a rebuild (target: under 5 ms)`);
      durations.length = 0;
    },
  });
});
