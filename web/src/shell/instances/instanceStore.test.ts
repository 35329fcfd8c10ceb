import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { loadStores } from './__fixtures__/load';
import { MemoryLayer, settle } from './__fixtures__/memoryKv';

const T0 = 1_700_000_000_000;
const DAY = 86_400_000;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('instance store', () => {
  it('starts from the file, hands out copies and leaves tombstones out of the live list', async () => {
    const layer = new MemoryLayer();
    layer.file('instances.json', {
      items: [
        { instanceId: 'ext.a#1', updatedAt: 5, name: 'A' },
        { instanceId: 'ext.b#1', deletedAt: 7 },
      ],
    });
    const { stores } = await loadStores(layer);
    await stores.initInstanceStore();
    expect(stores.isInstanceStoreHealthy()).toBe(true);
    expect(stores.instanceGetAll()).toEqual([{ instanceId: 'ext.a#1', updatedAt: 5, name: 'A' }]);
    expect(stores.instanceGetRawEntries()).toHaveLength(2);
    stores.instanceGetAll()[0].name = 'changed by a caller';
    expect(stores.instanceGetAll()[0].name).toBe('A');
  });

  it('upserts, removes with a tombstone and keeps a re-added record beside it', async () => {
    const { layer, stores } = await loadStores();
    await stores.initInstanceStore();
    stores.instanceUpsert({ instanceId: 'e#1', updatedAt: 0, name: 'one' });
    vi.setSystemTime(T0 + 10);
    stores.instanceUpsert({ instanceId: 'e#1', updatedAt: 0, name: 'two' });
    expect(stores.instanceGetAll()).toEqual([{ instanceId: 'e#1', updatedAt: T0 + 10, name: 'two' }]);

    stores.instanceRemove('e#1');
    stores.instanceUpsert({ instanceId: 'e#1', updatedAt: 0, name: 'back' });
    expect(stores.instanceGetRawEntries()).toEqual([
      { instanceId: 'e#1', deletedAt: T0 + 10 },
      { instanceId: 'e#1', updatedAt: T0 + 10, name: 'back' },
    ]);
    expect(stores.instanceGetAll().map((r) => r.name)).toEqual(['back']);
    await stores.instanceFlushPendingWrites();
    expect(layer.file('instances.json').saved?.items).toEqual(stores.instanceGetRawEntries());
  });

  it('bulk replace keeps tombstones first and the held updatedAt of unchanged records', async () => {
    const { stores } = await loadStores();
    await stores.initInstanceStore();
    stores.instanceUpsert({ instanceId: 'e#1', updatedAt: 0, cfg: { b: 1, a: [1, { y: 2, x: 1 }] } });
    stores.instanceUpsert({ instanceId: 'e#2', updatedAt: 0, cfg: 1 });
    stores.instanceRemove('e#3');
    vi.setSystemTime(T0 + 50);
    stores.instanceBulkReplace([
      { instanceId: 'e#2', updatedAt: 999, cfg: 2 },
      // same content, keys in another order and another updatedAt
      { cfg: { a: [1, { x: 1, y: 2 }], b: 1 }, updatedAt: 1, instanceId: 'e#1' },
    ]);
    expect(stores.instanceGetRawEntries()).toEqual([
      { instanceId: 'e#3', deletedAt: T0 },
      { instanceId: 'e#2', updatedAt: T0 + 50, cfg: 2 },
      { instanceId: 'e#1', updatedAt: T0, cfg: { b: 1, a: [1, { y: 2, x: 1 }] } },
    ]);
  });

  it('purges only tombstones older than 30 days and writes only when it dropped one', async () => {
    const layer = new MemoryLayer();
    const file = layer.file('instances.json', {
      items: [
        { instanceId: 'old', deletedAt: T0 - 30 * DAY - 1 },
        { instanceId: 'edge', deletedAt: T0 - 30 * DAY },
        { instanceId: 'live', updatedAt: 1 },
      ],
    });
    const { stores } = await loadStores(layer);
    await stores.initInstanceStore();
    expect(stores.instancePurgeExpiredTombstones()).toBe(1);
    expect(stores.instanceGetRawEntries().map((e) => e.instanceId)).toEqual(['edge', 'live']);
    await stores.instanceFlushPendingWrites();
    const revision = file.revision;
    expect(stores.instancePurgeExpiredTombstones()).toBe(0);
    await stores.instanceFlushPendingWrites();
    expect(file.revision).toBe(revision);
  });

  it('durable replace resolves after the save and puts the old list back when saving fails', async () => {
    const { layer, stores } = await loadStores();
    await stores.initInstanceStore();
    const file = layer.file('instances.json');
    await stores.instanceBulkReplaceDurably([{ instanceId: 'a#1', updatedAt: 0 }]);
    expect(file.saved?.items).toEqual([{ instanceId: 'a#1', updatedAt: T0 }]);

    file.failNext('flushNow', new Error('disk full'));
    await expect(stores.instanceBulkReplaceDurably([{ instanceId: 'b#1', updatedAt: 0 }])).rejects.toThrow(
      'disk full',
    );
    expect(stores.instanceGetAll().map((r) => r.instanceId)).toEqual(['a#1']);
    await stores.instanceFlushPendingWrites();
    expect(file.saved?.items).toEqual([{ instanceId: 'a#1', updatedAt: T0 }]);
  });

  it('records a failed persist without reaching the caller and takes the file list back', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { layer, stores } = await loadStores();
    await stores.initInstanceStore();
    layer.file('instances.json').failNext('set', new Error('store service gone'));
    expect(() => stores.instanceUpsert({ instanceId: 'a#1', updatedAt: 0 })).not.toThrow();
    await settle();
    expect(layer.failures).toContainEqual({
      storeName: 'instances',
      stepId: 'instances_persist',
      message: 'store service gone',
    });
    expect(error).toHaveBeenCalledWith('[instance-store] failed to persist items:', expect.any(Error));
    expect(stores.instanceGetAll()).toEqual([]);
  });

  it('a failed start leaves the store unhealthy: writes skipped with one warning, durable ones throw', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const layer = new MemoryLayer();
    layer.file('instances.json').failNext('open', new Error('no path'));
    const { stores } = await loadStores(layer);
    await stores.initInstanceStore();
    expect(stores.isInstanceStoreHealthy()).toBe(false);
    expect(error).toHaveBeenCalledWith('Instance store initialization failed — writes disabled:', expect.any(Error));
    expect(layer.failures.map((f) => f.stepId)).toEqual(['instances_init']);

    stores.instanceUpsert({ instanceId: 'a#1', updatedAt: 0 });
    stores.instanceRemove('a#1');
    expect(warn.mock.calls).toEqual([
      ['[instance-store] storage unhealthy, "instanceUpsert" and subsequent writes are silently skipped'],
    ]);
    expect(stores.instanceGetRawEntries()).toEqual([]);
    await expect(stores.instanceBulkReplaceDurably([])).rejects.toThrow('Instance store is not writable');
    await expect(stores.instanceFlushPendingWrites()).rejects.toThrow('Instance store is not writable');
  });
});

describe('instance store across windows', () => {
  async function twoWindows() {
    const layer = new MemoryLayer();
    const main = await loadStores(layer);
    await main.stores.initInstanceStore();
    layer.window = 'translation';
    const other = await loadStores(layer);
    await other.stores.initInstanceStore();
    return { layer, main: main.stores, other: other.stores };
  }

  it('follows the other window and calls listeners only for changes that arrive from the file', async () => {
    const { main, other } = await twoWindows();
    const heardMain = vi.fn();
    const heardOther = vi.fn();
    main.onInstancesChange(heardMain);
    other.onInstancesChange(heardOther);

    main.instanceUpsert({ instanceId: 'a#1', updatedAt: 0 });
    main.instanceUpsert({ instanceId: 'b#1', updatedAt: 0 });
    await settle();
    expect(other.instanceGetAll().map((r) => r.instanceId)).toEqual(['a#1', 'b#1']);
    expect(heardOther).toHaveBeenCalled();
    expect(heardMain).not.toHaveBeenCalled(); // its own writes
    expect(main.instanceGetAll().map((r) => r.instanceId)).toEqual(['a#1', 'b#1']);
  });

  it('ends with the file\'s list when writes of two windows interleave', async () => {
    const { layer, main, other } = await twoWindows();
    main.instanceUpsert({ instanceId: 'a#1', updatedAt: 0 });
    other.instanceUpsert({ instanceId: 'x#1', updatedAt: 0 });
    main.instanceUpsert({ instanceId: 'b#1', updatedAt: 0 });
    await settle();
    const inFile = layer.file('instances.json').data.get('items');
    expect(main.instanceGetRawEntries()).toEqual(inFile);
    expect(other.instanceGetRawEntries()).toEqual(inFile);
  });

  it('takes a snapshot when it missed a revision', async () => {
    const { layer, other } = await twoWindows();
    const file = layer.file('instances.json');
    // Two commits whose events the follower never sees, then one it does.
    file.data.set('items', [{ instanceId: 'x#1', updatedAt: 1 }]);
    file.revision += 2;
    file.external([['unrelated', 1]]);
    await settle();
    expect(other.instanceGetAll().map((r) => r.instanceId)).toEqual(['x#1']);
  });

  it('takes a snapshot when two mutations share a revision, and ignores older ones', async () => {
    const { layer, other } = await twoWindows();
    const file = layer.file('instances.json');
    file.external([['items', [{ instanceId: 'a#1', updatedAt: 1 }]]]);
    await settle();
    // Another writer committed the same revision number; the file holds its list.
    file.data.set('items', [{ instanceId: 'b#1', updatedAt: 2 }]);
    file.announce({ entries: [['items', [{ instanceId: 'ignored', updatedAt: 0 }]]], mutationId: 'm-other', revision: file.revision });
    await settle();
    expect(other.instanceGetAll().map((r) => r.instanceId)).toEqual(['b#1']);
    file.announce({ entries: [['items', []]], mutationId: 'm-old', revision: file.revision - 1 });
    await settle();
    expect(other.instanceGetAll().map((r) => r.instanceId)).toEqual(['b#1']);
  });

  it('stops following once it is started again', async () => {
    const { layer, other } = await twoWindows();
    const heard = vi.fn();
    other.onInstancesChange(heard);
    await other.initInstanceStore();
    heard.mockClear();
    layer.file('instances.json').external([['items', [{ instanceId: 'z#1', updatedAt: 3 }]]]);
    await settle();
    expect(heard).toHaveBeenCalledTimes(1);
  });
});
