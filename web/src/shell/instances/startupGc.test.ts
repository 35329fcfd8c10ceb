import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { loadStores } from './__fixtures__/load';
import { MemoryLayer } from './__fixtures__/memoryKv';

const CAP = 'cap-01hzy3v8k9m2n4p6q8r0s2t4vw';
const CAP2 = 'cap-01hzy3v8k9m2n4p6q8r0s2t4vx';
const ref = (instanceId: string, cap = CAP, owner = 'service') =>
  `capability-ref:v1:${owner}:${encodeURIComponent(instanceId)}:${cap}`;
const T0 = 1_700_000_000_000;

let info: { mock: { calls: unknown[][] } };
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(T0);
  info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function world() {
  const layer = new MemoryLayer();
  layer.file('instances.json', {
    items: [
      { instanceId: 'ext.a#live', updatedAt: 1 },
      { instanceId: 'ext.a#gone', deletedAt: T0 - 31 * 86_400_000 },
    ],
  });
  const limits = { conditions: { usageLimits: [{ id: 'daily' }] } };
  layer.file('capability-instances.json', {
    items: [
      {
        instanceId: 'ext.a#live',
        capabilityInstanceId: CAP,
        capabilityInstanceRefKey: ref('ext.a#live'),
        createdAt: 1,
        updatedAt: 1,
        entityVersion: 1,
        ...limits,
      },
    ],
  });
  const loaded = await loadStores(layer);
  const { stores, host } = loaded;
  await stores.initInstanceStore();
  await stores.initCapabilityInstanceStore();
  await stores.initCredentialStore();
  const settings = new Map<string, unknown>();
  const local = new Map<string, unknown>();
  stores.setStartupGcServices({
    settingsGet: (k) => settings.get(k),
    settingsSet: async (k, v) => void settings.set(k, v),
    localGet: (k) => local.get(k),
    localSet: async (k, v) => void local.set(k, v),
  });
  return { ...loaded, settings, local, host };
}

describe('early start-up clean-up', () => {
  it('drops what points at deleted service instances and keeps everything else', async () => {
    const { stores, settings, local, host } = await world();
    await stores.credentialSet('ext.a#live', 'key', 'k');
    await stores.credentialSet('ext.a#deleted', 'key', 'orphan');
    await stores.credentialSetScoped('no-extension-id', 'token', 'orphan too');
    settings.set('shortcuts.bindings', {
      [ref('ext.a#deleted')]: 'Ctrl+1',
      [ref('ext.a#live')]: 'Ctrl+2',
      [ref('host-1', CAP, 'host')]: 'Ctrl+3',
      'extension:old-style': 'Ctrl+4',
      'builtin:translate': 'Ctrl+5',
    });
    settings.set('shortcuts.gestures', { doubleCtrl: ref('ext.a#deleted'), doubleShift: 'builtin:ocr' });
    settings.set('capsule.hiddenCapabilities', [ref('ext.a#deleted'), ref('ext.a#live'), 'capability-ref:junk']);
    settings.set('workflows.definitions', [
      {
        id: 'user:workflow/wf-1',
        nodes: [
          { nodeType: 'step', nodeId: '1', executableId: ref('ext.a#deleted') },
          {
            nodeType: 'branch',
            condition: {},
            then: [{ nodeType: 'step', nodeId: '2', executableId: ref('ext.a#live') }],
            else: [{ nodeType: 'step', nodeId: '3', executableId: ref('ext.a#deleted') }],
          },
          { nodeType: 'repeat', nodeId: '4', source: {}, body: [{ nodeType: 'step', executableId: ref('x#9') }] },
          {
            nodeType: 'menu',
            nodeId: '5',
            options: [{ optionId: 'o', label: 'O', nodes: [{ nodeType: 'step', executableId: ref('x#9') }] }],
          },
          {
            nodeType: 'parallel',
            nodeId: '6',
            branches: [{ branchId: 'b', label: 'B', nodes: [{ nodeType: 'step', executableId: ref('x#9') }] }],
          },
        ],
      },
      { id: 'user:workflow/wf-2', nodes: [{ nodeType: 'step', executableId: 'builtin:copy' }] },
    ]);
    local.set('local.extensions.usage', {
      [`capability-ref-usage:v1:${encodeURIComponent(ref('ext.a#live'))}:daily`]: { count: 1 },
      [`capability-ref-usage:v1:${encodeURIComponent(ref('ext.a#live'))}:weekly`]: { count: 1 },
      'stage:old': { count: 2 },
      'something-else': { count: 3 },
    });

    await stores.runEarlyGC();

    expect(stores.instanceGetRawEntries().map((e) => e.instanceId)).toEqual(['ext.a#live']);
    expect(stores.credentialGetAllInstanceIds()).toEqual(new Set(['ext.a#live']));
    expect([...host.secrets.values()]).toEqual(['k']);
    expect(Object.keys(settings.get('shortcuts.bindings') as object)).toEqual([
      ref('ext.a#live'),
      ref('host-1', CAP, 'host'),
      'builtin:translate',
    ]);
    expect(settings.get('shortcuts.gestures')).toEqual({ doubleShift: 'builtin:ocr' });
    expect(settings.get('capsule.hiddenCapabilities')).toEqual([ref('ext.a#live')]);
    const [wf1, wf2] = settings.get('workflows.definitions') as Array<{ nodes: unknown[] }>;
    expect(wf1.nodes).toEqual([
      { nodeType: 'branch', condition: {}, then: [{ nodeType: 'step', nodeId: '2', executableId: ref('ext.a#live') }], else: [] },
      { nodeType: 'repeat', nodeId: '4', source: {}, body: [] },
      { nodeType: 'menu', nodeId: '5', options: [{ optionId: 'o', label: 'O', nodes: [] }] },
      { nodeType: 'parallel', nodeId: '6', branches: [{ branchId: 'b', label: 'B', nodes: [] }] },
    ]);
    expect(wf2.nodes).toHaveLength(1);
    expect(Object.keys(local.get('local.extensions.usage') as object)).toEqual([
      `capability-ref-usage:v1:${encodeURIComponent(ref('ext.a#live'))}:daily`,
      'something-else',
    ]);

    const lines = info.mock.calls.map((c) => c.join(' '));
    expect(lines).toEqual([
      '[startup-gc] purged orphan credentials for 2 deleted instance(s)',
      `[startup-gc] removed orphaned shortcut binding: ${ref('ext.a#deleted')}`,
      '[startup-gc] removed orphaned shortcut binding: extension:old-style',
      '[startup-gc] removed orphaned gesture binding: doubleCtrl',
      '[startup-gc] pruned 2 stale capability visibility reference(s)',
      '[startup-gc] pruned stale service capability workflow step reference(s)',
      '[startup-gc] purged 2 orphan usage record(s)',
    ]);
  });

  it('writes nothing when nothing is stale', async () => {
    const { stores, settings, local } = await world();
    settings.set('shortcuts.bindings', { [ref('ext.a#live')]: 'Ctrl+2' });
    settings.set('workflows.definitions', [{ id: 'w', nodes: [] }]);
    const set = vi.fn();
    stores.setStartupGcServices({ settingsSet: set, localSet: set });
    local.set('local.extensions.usage', {});
    await stores.runEarlyGC();
    expect(set).not.toHaveBeenCalled();
    expect(info).not.toHaveBeenCalled();
  });

  it('skips both clean-ups when the instance store is unhealthy', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const layer = new MemoryLayer();
    layer.file('instances.json').failNext('open');
    const { stores } = await loadStores(layer);
    await stores.initInstanceStore();
    await stores.runEarlyGC();
    await stores.runLateGC();
    expect(console.warn).toHaveBeenCalledWith('[startup-gc] instance store unhealthy, skipping early GC');
    expect(console.warn).toHaveBeenCalledWith('[startup-gc] instance store unhealthy, skipping late GC');
  });
});

describe('late start-up clean-up', () => {
  it('prunes the capsule layout, materialises defaults and survives a failed report', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { stores } = await world();
    const calls: string[] = [];
    const prune = vi.fn(async () => {
      calls.push('prune');
      return ['slot-1', 'slot-2'];
    });
    stores.setStartupGcServices({
      extensionInstanceIds: () => ['ext.a#live'],
      pruneCapsuleLayout: prune,
      materializeDefaultCapabilitySets: async () => void calls.push('defaults'),
      refreshReferenceIntegrityReport: async () => {
        calls.push('report');
        throw new Error('registry down');
      },
    });
    await stores.runLateGC();
    expect(calls).toEqual(['prune', 'defaults', 'report']);
    expect(prune).toHaveBeenCalledWith({ instanceIds: new Set(['ext.a#live']), refKeys: new Set([ref('ext.a#live')]) });
    expect(info).toHaveBeenCalledWith('[startup-gc] pruned 2 orphan layout entries: slot-1, slot-2');
    expect(error).toHaveBeenCalledWith('[startup-gc] RefRegistry initial report failed', expect.any(Error));
  });

  it('does not judge layout entries by reference key when no capability instance is held', async () => {
    const { stores } = await world();
    stores.capabilityInstanceRemove(ref('ext.a#live'));
    const prune = vi.fn(() => []);
    stores.setStartupGcServices({
      extensionInstanceIds: () => [],
      pruneCapsuleLayout: prune,
      materializeDefaultCapabilitySets: async () => undefined,
      refreshReferenceIntegrityReport: async () => undefined,
    });
    await stores.runLateGC();
    expect(prune).toHaveBeenCalledWith({ instanceIds: new Set(), refKeys: null });
  });
});

describe('stale references', () => {
  it('judges reference keys by owner and everything else by prefix', async () => {
    const { stores } = await loadStores();
    const live = new Set(['e#1']);
    const cases: Array<[string, boolean]> = [
      [ref('e#1'), false],
      [ref('e#2'), true],
      [ref('e#2', CAP2, 'workflow'), false],
      [ref('e#2', CAP, 'host'), false],
      ['capability-ref:v1:service:e%232:cap-bad', true],
      ['extension:legacy', true],
      ['builtin:translate', false],
    ];
    for (const [key, stale] of cases) expect(stores.isStaleReference(key, live), key).toBe(stale);
  });
});
