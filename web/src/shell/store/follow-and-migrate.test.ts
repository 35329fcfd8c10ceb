import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ChangeFollower } from './follow-changes';
import { KvStoreAdapter, type KvAdapterOptions, type StoreEntries } from './kv-adapter';
import { getMigrationHealth, resetMigrationHealthForTests } from './migration-health';
import { runStoreMigrations } from './migrations';
import { MutationLock, TaskQueue } from './mutation-lock';
import { STORE_BASELINE_GENERATION } from './records';
import { MemoryStoreHost } from './testing/memory-store-host';

function optionsFor(host: MemoryStoreHost, window = 'main'): KvAdapterOptions {
  return {
    service: host.client(window),
    resolvePath: async (name) => host.pathOf(name),
    lock: new MutationLock(new TaskQueue()),
    onCloseRequested: () => () => {},
  };
}

async function settle(rounds = 60): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

function recordingTarget() {
  const calls: Array<{ kind: 'replace' | 'apply'; entries: StoreEntries }> = [];
  return {
    calls,
    target: {
      replace: (entries: StoreEntries) => calls.push({ kind: 'replace', entries }),
      apply: (entries: StoreEntries) => calls.push({ kind: 'apply', entries }),
      isCurrent: () => true,
    },
  };
}

beforeEach(() => resetMigrationHealthForTests());

describe('ChangeFollower', () => {
  it('applies the next revision and ignores its own repeat', async () => {
    const host = new MemoryStoreHost();
    const writer = await KvStoreAdapter.create('settings.json', 1, optionsFor(host, 'main'));
    const reader = await KvStoreAdapter.create('settings.json', 1, optionsFor(host, 'translation'));
    const { calls, target } = recordingTarget();
    const follower = await ChangeFollower.start(reader, target);
    expect(calls).toEqual([{ kind: 'replace', entries: [] }]);

    await writer.set('app.themeMode', 'dark');
    await settle();
    await follower.idle();
    expect(calls[1]).toEqual({ kind: 'apply', entries: [['app.themeMode', 'dark']] });
    expect(follower.revision).toBe(1);
    follower.stop();
    writer.dispose();
    reader.dispose();
  });

  it('resynchronises on a gap and on a second mutation with the same revision', async () => {
    const host = new MemoryStoreHost();
    const writer = await KvStoreAdapter.create('settings.json', 1, optionsFor(host, 'main'));
    const reader = await KvStoreAdapter.create('settings.json', 1, optionsFor(host, 'translation'));
    const { calls, target } = recordingTarget();
    const follower = await ChangeFollower.start(reader, target);

    // Revision 2 arrives after 0 (the event of revision 1 was never seen): a gap.
    host.hostSet('settings.json', '__revision', 1);
    await writer.set('app.themeMode', 'dark');
    await settle();
    await follower.idle();
    expect(calls.map((c) => c.kind)).toEqual(['replace', 'replace']);
    expect(follower.revision).toBe(2);

    // Another writer commits revision 2 again with its own mutation id.
    host.hostSet('settings.json', '__revision', 1);
    await writer.set('app.colorTheme', 'paper');
    await settle();
    await follower.idle();
    expect(calls.map((c) => c.kind)).toEqual(['replace', 'replace', 'replace']);
    expect(calls[2].entries).toEqual(
      expect.arrayContaining([
        ['app.themeMode', 'dark'],
        ['app.colorTheme', 'paper'],
      ]),
    );
    follower.stop();
    writer.dispose();
    reader.dispose();
  });
});

describe('runStoreMigrations', () => {
  const options = { storeName: 'settings', currentVersion: 1, migrations: [], baselineGeneration: STORE_BASELINE_GENERATION };

  it('stamps a new file with the baseline generation', async () => {
    const host = new MemoryStoreHost();
    const adapter = await KvStoreAdapter.create('settings.json', 1, optionsFor(host));
    await runStoreMigrations(adapter, options);
    expect(host.saved('settings.json')).toMatchObject({
      __version: 1,
      __revision: 0,
      __schemaGeneration: STORE_BASELINE_GENERATION,
    });
    adapter.dispose();
  });

  it('removes every visible data key of another generation, the host keys included', async () => {
    const host = new MemoryStoreHost();
    host.writeFile('settings.json', { __version: 1, __revision: 0, __schemaGeneration: 'old', translationPinned: true });
    const adapter = await KvStoreAdapter.create('settings.json', 1, optionsFor(host));
    await adapter.set('app.themeMode', 'dark');
    await runStoreMigrations(adapter, options);
    const saved = host.saved('settings.json')!;
    expect(saved.__schemaGeneration).toBe(STORE_BASELINE_GENERATION);
    expect(saved.translationPinned).toMatchObject({ deleted: true });
    expect(saved['app.themeMode']).toMatchObject({ deleted: true });
    expect((await adapter.snapshot()).entries).toEqual([]);
    adapter.dispose();
  });

  it('keeps the keys named to survive a new baseline as they are stored', async () => {
    const host = new MemoryStoreHost();
    host.writeFile('settings.json', { 'localCommand.server': { port: 21450 }, translationPinned: true });
    const adapter = await KvStoreAdapter.create('settings.json', 1, optionsFor(host));
    await runStoreMigrations(adapter, { ...options, keptByBaseline: ['localCommand.server'] });
    const saved = host.saved('settings.json')!;
    expect(saved['localCommand.server']).toEqual({ port: 21450 });
    expect(saved.translationPinned).toMatchObject({ deleted: true });
    expect((await adapter.snapshot()).entries).toEqual([['localCommand.server', { port: 21450 }]]);
    adapter.dispose();
  });

  it('runs the migrations above the stored version in order', async () => {
    const host = new MemoryStoreHost();
    host.writeFile('local.json', { __version: 1, __revision: 0, __schemaGeneration: STORE_BASELINE_GENERATION, a: 1, gone: true });
    const adapter = await KvStoreAdapter.create('local.json', 1, optionsFor(host));
    const order: string[] = [];
    await runStoreMigrations(adapter, {
      storeName: 'local',
      currentVersion: 3,
      baselineGeneration: STORE_BASELINE_GENERATION,
      migrations: [
        { id: 'three', version: 3, migrate: (d) => (order.push('three'), { ...d, a: (d.a as number) * 10 }) },
        { id: 'one', version: 1, migrate: (d) => (order.push('one'), d) },
        { id: 'two', version: 2, migrate: ({ gone: _gone, ...d }) => (order.push('two'), { ...d, a: (d.a as number) + 1 }) },
      ],
    });
    expect(order).toEqual(['two', 'three']);
    expect(Object.fromEntries((await adapter.snapshot()).entries)).toEqual({ a: 20 });
    expect(host.saved('local.json')?.__version).toBe(3);
    adapter.dispose();
  });

  it('records a failed migration under its id', async () => {
    const host = new MemoryStoreHost();
    host.writeFile('local.json', { __version: 1, __revision: 0, __schemaGeneration: STORE_BASELINE_GENERATION });
    const adapter = await KvStoreAdapter.create('local.json', 1, optionsFor(host));
    const failing = {
      storeName: 'local',
      currentVersion: 2,
      baselineGeneration: STORE_BASELINE_GENERATION,
      migrations: [
        {
          id: 'broken-step',
          version: 2,
          migrate: () => {
            throw new Error('bad data');
          },
        },
      ],
    };
    await expect(runStoreMigrations(adapter, failing)).rejects.toThrow('bad data');
    expect(getMigrationHealth()).toMatchObject({
      ok: false,
      failures: [{ kind: 'kv', storeName: 'local', stepId: 'broken-step', message: 'bad data' }],
    });
    adapter.dispose();
  });

  it('calls the other health listeners when one throws', async () => {
    const { recordMigrationFailure, subscribeMigrationHealth } = await import('./migration-health');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: number[] = [];
    subscribeMigrationHealth(() => {
      throw new Error('listener broke');
    });
    subscribeMigrationHealth((health) => seen.push(health.failures.length));
    recordMigrationFailure('sqlite', 'velnor.db', 'v3', 'locked');
    expect(seen).toEqual([1]);
    expect(errors).toHaveBeenCalledWith('[migration] health listener failed:', expect.any(Error));
    errors.mockRestore();
  });
});

afterEach(() => vi.restoreAllMocks());
