import { describe, expect, it, vi } from 'vitest';

import { buildCapabilityRefKey, buildWorkflowProviderRefKey } from '../shell/instances/refs';
import { RefIntegrityRegistry, type RefIntegritySources } from './refIntegrity';

const LIVE = 'extension:official/velnor.apertium#a1';
const GONE = 'extension:official/velnor.ai#b2';
const HELD = buildCapabilityRefKey('service', LIVE, 'cap-01hzy7g6q3r4s5t6v7w8x9y0za');
const UNHELD = buildCapabilityRefKey('service', LIVE, 'cap-01hzy7g6q3r4s5t6v7w8x9y0zb');
const OF_GONE = buildCapabilityRefKey('service', GONE, 'cap-01hzy7g6q3r4s5t6v7w8x9y0zc');
const OF_FLOW = buildCapabilityRefKey('workflow', 'wf-gone', 'cap-01hzy7g6q3r4s5t6v7w8x9y0zd');
const HOST = buildCapabilityRefKey('host', 'clipboard', 'cap-01hzy7g6q3r4s5t6v7w8x9y0ze');

function sources(overrides: Partial<RefIntegritySources> = {}): RefIntegritySources {
  const settings: Record<string, unknown> = {
    'shortcuts.bindings': { [HELD]: 'Ctrl+1', [OF_GONE]: 'Ctrl+2', 'builtin.copy': 'Ctrl+3' },
    'shortcuts.gestures': { up: UNHELD, down: 'builtin.paste' },
    'workflows.definitions': [
      {
        id: 'wf-1',
        nodes: [
          { nodeType: 'step', executableId: HELD },
          { nodeType: 'branch', then: [{ executableId: OF_GONE }], else: [] },
          { nodeType: 'menu', options: [{ nodes: [{ executableId: buildWorkflowProviderRefKey('wf-missing') }] }] },
        ],
      },
    ],
    'translation.defaultSet': { capability: 'translation', members: [{ capabilityInstanceRefKey: HOST }, { capabilityInstanceRefKey: OF_FLOW }] },
    'ocr.defaultSet': { capability: 'ocr', members: [] },
    'capsule.hiddenCapabilities': ['extension:broken', HELD],
  };
  return {
    settingsGet: (key) => settings[key],
    liveInstanceIds: () => [LIVE],
    heldRefKeys: () => [HELD, HOST],
    historyRefs: async () => [
      { refKey: HELD, rows: 3 },
      { refKey: OF_GONE, rows: 7 },
    ],
    resourceOwners: () => [
      { instanceId: LIVE, fieldKey: 'indexFile', paths: ['data-files/indexFile/a.index'] },
      { instanceId: LIVE, fieldKey: 'renamed', paths: ['x'] },
      { instanceId: GONE, fieldKey: 'dictFile', paths: ['y'] },
    ],
    isDataFileField: (_instanceId, fieldKey) => fieldKey !== 'renamed',
    now: () => 1234,
    ...overrides,
  };
}

describe('reference integrity', () => {
  it('reports every dangling reference with its owner, place and reason, and counts by owner', async () => {
    const report = await new RefIntegrityRegistry(sources()).refreshRefIntegrityReport();
    const found = report.diagnostics.map((d) => [d.owner, d.reason, d.capabilityRef, d.location ?? null]);
    expect(found).toEqual([
      ['shortcut', 'missing-instance', OF_GONE, { setting: 'shortcuts.bindings', key: OF_GONE }],
      ['gesture', 'missing-capability-instance', UNHELD, { setting: 'shortcuts.gestures', slot: 'up' }],
      ['workflow', 'missing-instance', OF_GONE, { workflowId: 'wf-1', path: 'nodes[1].then[0]' }],
      ['workflow', 'missing-workflow', buildWorkflowProviderRefKey('wf-missing'), { workflowId: 'wf-1', path: 'nodes[2].options[0].nodes[0]' }],
      ['capability-set', 'missing-workflow', OF_FLOW, { setting: 'translation.defaultSet', index: 1 }],
      ['hidden-capability', 'invalid-ref', 'extension:broken', { setting: 'capsule.hiddenCapabilities', index: 0 }],
      ['history', 'missing-instance', OF_GONE, null],
      ['resource', 'missing-field', LIVE, { instanceId: LIVE, fieldKey: 'renamed', paths: ['x'] }],
      ['resource', 'missing-instance', GONE, { instanceId: GONE, fieldKey: 'dictFile', paths: ['y'] }],
    ]);
    expect(report.diagnostics.find((d) => d.owner === 'history')).toMatchObject({ severity: 'info', count: 7 });
    expect(report.diagnostics.filter((d) => d.severity === 'error')).toHaveLength(8);
    expect(report.counts).toEqual({
      shortcut: { references: 2, dangling: 1 },
      gesture: { references: 1, dangling: 1 },
      workflow: { references: 3, dangling: 2 },
      'capability-set': { references: 2, dangling: 1 },
      'hidden-capability': { references: 2, dangling: 1 },
      history: { references: 2, dangling: 1 },
      resource: { references: 3, dangling: 2 },
    });
    expect(report.generatedAt).toBe(1234);
  });

  it('judges no capability instance as missing while the store cannot tell', async () => {
    const report = await new RefIntegrityRegistry(sources({ heldRefKeys: () => null })).refreshRefIntegrityReport();
    expect(report.diagnostics.some((d) => d.reason === 'missing-capability-instance')).toBe(false);
    expect(report.diagnostics.some((d) => d.reason === 'missing-instance')).toBe(true);
  });

  it('plans removals per owner without changing anything, and never plans to delete history', async () => {
    const settingsGet = vi.fn(sources().settingsGet);
    const registry = new RefIntegrityRegistry(sources({ settingsGet }));
    // No report yet: the plan builds one first.
    const all = await registry.prunePlan();
    expect(registry.report).not.toBeNull();
    expect(all.owner).toBeNull();
    expect(all.entries.map((e) => e.owner)).not.toContain('history');
    expect(all.entries).toHaveLength(8);
    const sets = await registry.prunePlan('capability-set');
    expect(sets.entries).toEqual([
      {
        owner: 'capability-set',
        action: 'remove-capability-set-member',
        capabilityRef: OF_FLOW,
        payload: { location: { setting: 'translation.defaultSet', index: 1 } },
        reason: 'missing-workflow',
      },
    ]);
    const resources = await registry.prunePlan('resource');
    expect(resources.entries.map((e) => [e.action, e.payload])).toEqual([
      ['delete-file-resources', { location: { instanceId: LIVE, fieldKey: 'renamed', paths: ['x'] } }],
      ['delete-file-resources', { location: { instanceId: GONE, fieldKey: 'dictFile', paths: ['y'] } }],
    ]);
    await expect(registry.prunePlan('everything')).rejects.toThrow('Unknown reference owner: everything');
  });

  it('fails the refresh when the history cannot be read, keeping the last report', async () => {
    let broken = false;
    const registry = new RefIntegrityRegistry(
      sources({ historyRefs: async () => (broken ? Promise.reject(new Error('Database not initialized')) : []) }),
    );
    const first = await registry.refreshRefIntegrityReport();
    broken = true;
    await expect(registry.refreshRefIntegrityReport()).rejects.toThrow('Database not initialized');
    expect(registry.report).toBe(first);
  });
});
