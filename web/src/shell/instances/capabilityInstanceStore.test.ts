import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { loadStores } from './__fixtures__/load';
import { MemoryHost, MemoryLayer, settle } from './__fixtures__/memoryKv';

const T0 = 1_700_000_000_000;
const CAP_A = 'cap-01hzy3v8k9m2n4p6q8r0s2t4vw';
const CAP_B = 'cap-01hzy3v8k9m2n4p6q8r0s2t4vx';

function record(instanceId: string, cap: string, extra: Record<string, unknown> = {}) {
  return {
    instanceId,
    capabilityInstanceId: cap,
    capabilityInstanceRefKey: `capability-ref:v1:service:${encodeURIComponent(instanceId)}:${cap}`,
    createdAt: 0,
    updatedAt: 0,
    entityVersion: 0,
    ...extra,
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('capability-instance store', () => {
  it('upserts with createdAt kept, updatedAt now and entityVersion counting up, sorted by reference key', async () => {
    const { stores } = await loadStores();
    await stores.initCapabilityInstanceStore();
    const heard = vi.fn();
    stores.onCapabilityInstancesChange(heard);

    stores.capabilityInstanceUpsert(record('z.ext#1', CAP_A, { createdAt: 5, entityVersion: 4 }));
    stores.capabilityInstanceUpsert(record('a.ext#1', CAP_B, { createdAt: undefined, entityVersion: 0 }));
    vi.setSystemTime(T0 + 1);
    stores.capabilityInstanceUpsert(record('z.ext#1', CAP_A, { createdAt: 99, entityVersion: 1, label: 'x' }));

    const all = stores.capabilityInstanceGetAll();
    expect(all.map((r) => r.instanceId)).toEqual(['a.ext#1', 'z.ext#1']);
    expect(all[1]).toMatchObject({ createdAt: 5, updatedAt: T0 + 1, entityVersion: 5, label: 'x' });
    expect(all[0]).toMatchObject({ createdAt: T0, updatedAt: T0, entityVersion: 1 });
    expect(heard).toHaveBeenCalledTimes(3);
    await settle();
    expect(heard).toHaveBeenCalledTimes(3); // the echoes of its own writes change nothing
    expect(stores.capabilityInstanceGet(all[1].capabilityInstanceRefKey)?.label).toBe('x');
    expect(stores.capabilityInstanceGet('capability-ref:v1:service:none:' + CAP_A)).toBeUndefined();
    expect(stores.capabilityInstanceGetByInstance('a.ext#1')).toHaveLength(1);
  });

  it('refuses records whose id or reference key does not match', async () => {
    const { stores } = await loadStores();
    await stores.initCapabilityInstanceStore();
    expect(() => stores.capabilityInstanceUpsert(record('e#1', 'cap-NOTVALID'))).toThrow(
      '[capability-instance-repository] capabilityInstanceUpsert requires capabilityInstanceId',
    );
    expect(() =>
      stores.capabilityInstanceUpsert({ ...record('e#1', CAP_A), instanceId: 'e#2' }),
    ).toThrow('[capability-instance-repository] capabilityInstanceUpsert received mismatched capabilityInstanceRefKey');
    expect(() => stores.capabilityInstanceBulkReplace([record('e#1', CAP_A), record('e#1', 'cap-x')])).toThrow(
      'capabilityInstanceBulkReplace requires capabilityInstanceId',
    );
    expect(stores.capabilityInstanceGetAll()).toEqual([]);
  });

  it('a mismatched record in the file fails the start', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const layer = new MemoryLayer();
    layer.file('capability-instances.json', { items: [{ ...record('e#1', CAP_A), instanceId: 'other#1' }] });
    const { stores } = await loadStores(layer);
    await stores.initCapabilityInstanceStore();
    expect(stores.isCapabilityInstanceStoreHealthy()).toBe(false);
    expect(stores.capabilityInstanceGetAll()).toEqual([]);
    expect(layer.failures.map((f) => f.stepId)).toEqual(['capability_instances_init']);
    expect(console.error).toHaveBeenCalledWith(
      'CapabilityInstance store initialization failed — writes disabled:',
      expect.any(Error),
    );
    await expect(stores.capabilityInstanceFlushPendingWrites()).rejects.toThrow(
      'Capability instance store is not writable',
    );
  });

  it('only the main window writes: others change nothing and warn once', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const layer = new MemoryLayer();
    const host = new MemoryHost();
    host.label = 'translation';
    const { stores } = await loadStores(layer, host);
    await stores.initCapabilityInstanceStore();
    stores.capabilityInstanceUpsert(record('e#1', CAP_A));
    stores.capabilityInstanceRemoveByInstance('e#1');
    expect(stores.capabilityInstanceGetAll()).toEqual([]);
    expect(layer.file('capability-instances.json').revision).toBe(0);
    expect(warn.mock.calls).toEqual([
      ['[capability-instance-repository] non-main writer attempted "capabilityInstanceUpsert"; write skipped'],
    ]);
    await expect(stores.capabilityInstanceBulkReplaceDurably([])).rejects.toThrow(
      'Capability instance store is not writable',
    );
  });

  it('durable replace saves, and on failure restores the list and tells the listeners', async () => {
    const { layer, stores } = await loadStores();
    await stores.initCapabilityInstanceStore();
    const file = layer.file('capability-instances.json');
    await stores.capabilityInstanceBulkReplaceDurably([record('e#1', CAP_B), record('e#1', CAP_A)]);
    expect((file.saved?.items as Array<{ capabilityInstanceId: string }>).map((r) => r.capabilityInstanceId)).toEqual(
      [CAP_A, CAP_B],
    );
    expect(stores.capabilityInstanceGetAll().every((r) => r.entityVersion === 1)).toBe(true);

    const heard = vi.fn();
    stores.onCapabilityInstancesChange(heard);
    file.failNext('set', new Error('write refused'));
    await expect(stores.capabilityInstanceBulkReplaceDurably([])).rejects.toThrow('write refused');
    expect(stores.capabilityInstanceGetAll()).toHaveLength(2);
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it('removes by key or by instance and writes only when something went', async () => {
    const { layer, stores } = await loadStores();
    await stores.initCapabilityInstanceStore();
    stores.capabilityInstanceBulkReplace([record('e#1', CAP_A), record('e#2', CAP_B)]);
    await stores.capabilityInstanceFlushPendingWrites();
    const file = layer.file('capability-instances.json');
    const revision = file.revision;
    stores.capabilityInstanceRemove('capability-ref:v1:service:nobody:' + CAP_A);
    stores.capabilityInstanceRemoveByInstance('nobody');
    await stores.capabilityInstanceFlushPendingWrites();
    expect(file.revision).toBe(revision);
    stores.capabilityInstanceRemoveByInstance('e#1');
    stores.capabilityInstanceRemove(record('e#2', CAP_B).capabilityInstanceRefKey);
    await stores.capabilityInstanceFlushPendingWrites();
    expect(file.saved?.items).toEqual([]);
  });

  it('takes valid lists from other windows and ignores invalid ones', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { layer, stores } = await loadStores();
    await stores.initCapabilityInstanceStore();
    const heard = vi.fn();
    stores.onCapabilityInstancesChange(heard);
    const file = layer.file('capability-instances.json');
    file.external([['items', [record('e#1', CAP_A, { entityVersion: 2 })]]]);
    await settle();
    expect(stores.capabilityInstanceGetAll()).toHaveLength(1);
    file.external([['items', [{ ...record('e#1', CAP_A), capabilityInstanceRefKey: 'bad' }]]]);
    await settle();
    expect(stores.capabilityInstanceGetAll()[0].entityVersion).toBe(2);
    expect(heard).toHaveBeenCalledTimes(1);
  });
});
