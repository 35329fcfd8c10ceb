// Writers in different windows: each window has its own Web Locks manager, so
// only the host's lock of the file orders their mutations.
import { afterEach, describe, expect, it, vi } from 'vitest';

import { KvStoreAdapter, type KvAdapterOptions } from './kv-adapter';
import { MutationLock, TaskQueue, createMemoryLockManager } from './mutation-lock';
import { MUTATION_COMMIT_PREFIX, isMutationCommit, readStoreKey } from './records';
import { MemoryStoreHost } from './testing/memory-store-host';

/** A window of its own: its own page queue and its own lock manager. */
function windowOptions(host: MemoryStoreHost, window: string): KvAdapterOptions {
  return {
    service: host.client(window),
    resolvePath: async (name) => host.pathOf(name),
    lock: new MutationLock(new TaskQueue(), createMemoryLockManager()),
    onCloseRequested: () => () => {},
  };
}

afterEach(() => vi.useRealTimers());

describe('mutations from several windows', () => {
  it('get one revision each when three windows commit 300 mutations at once', async () => {
    const host = new MemoryStoreHost();
    const windows = ['main', 'translation', 'light'];
    const adapters = await Promise.all(windows.map((w) => KvStoreAdapter.create('settings.json', 1, windowOptions(host, w))));

    await Promise.all(
      adapters.map(async (adapter, w) => {
        for (let i = 0; i < 300; i += 1) await adapter.set(`w${w}.key${i % 50}`, i);
      }),
    );

    const file = host.memory('settings.json');
    expect(file.__revision).toBe(900);
    const commits = Object.entries(file).filter(([key]) => key.startsWith(MUTATION_COMMIT_PREFIX));
    expect(commits).toHaveLength(900);
    const revisions = new Set(commits.map(([, commit]) => (isMutationCommit(commit) ? commit.revision : -1)));
    expect(revisions.size).toBe(900);
    expect(Math.min(...revisions)).toBe(1);
    expect(Math.max(...revisions)).toBe(900);
    for (let w = 0; w < 3; w += 1) {
      for (let k = 0; k < 50; k += 1) {
        const key = `w${w}.key${k}`;
        expect(readStoreKey(file, key)).toBe(250 + k);
        expect(await adapters[(w + 1) % 3].get(key)).toBe(250 + k);
      }
    }
  });

  it('wait at most the lease for a window that was reloaded while holding the lock', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const host = new MemoryStoreHost({ lockLeaseMs: 3000 });
    const light = await KvStoreAdapter.create('settings.json', 1, windowOptions(host, 'light'));
    const main = await KvStoreAdapter.create('settings.json', 1, windowOptions(host, 'main'));
    const translation = await KvStoreAdapter.create('settings.json', 1, windowOptions(host, 'translation'));
    // The light window takes the lock and its page goes away before it gives it back.
    const stale = await host.client('light').lock(light.rid);

    let committed = 0;
    const writes = [main.set('app.themeMode', 'dark'), translation.set('translation.wordMode', true)].map((w) =>
      w.then(() => {
        committed += 1;
      }),
    );
    await vi.advanceTimersByTimeAsync(2999);
    expect(committed).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await Promise.all(writes);
    expect(committed).toBe(2);
    expect(host.takenBackLocks('settings.json')).toEqual([stale]);
    expect(host.memory('settings.json').__revision).toBe(2);

    // The old holder's late writes are refused instead of landing in the middle of another mutation.
    await expect(host.client('light').set(light.rid, 'app.themeMode', 'light', stale)).rejects.toMatch(
      'the mutation lock of settings.json was taken back after its lease',
    );
    expect(await host.client('light').unlock(light.rid, stale)).toBe(false);
    expect(await main.get('app.themeMode')).toBe('dark');
  });
});
