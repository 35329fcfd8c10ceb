import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { KvStoreAdapter, type KvAdapterOptions, type StoreEntries } from './kv-adapter';
import { getMigrationHealth, resetMigrationHealthForTests } from './migration-health';
import { MutationLock, TaskQueue, WEB_LOCKS_REQUIRED, createMemoryLockManager, setLockManagerForTests, setTestLockFallback } from './mutation-lock';
import { MemoryStoreHost } from './testing/memory-store-host';

function optionsFor(host: MemoryStoreHost, window = 'main', extra: Partial<KvAdapterOptions> = {}): KvAdapterOptions {
  return {
    service: host.client(window),
    resolvePath: async (name) => host.pathOf(name),
    lock: new MutationLock(new TaskQueue()),
    onCloseRequested: () => () => {},
    ...extra,
  };
}

async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

beforeEach(() => resetMigrationHealthForTests());
afterEach(() => {
  vi.useRealTimers();
  setLockManagerForTests(undefined);
  setTestLockFallback(true);
});

describe('KvStoreAdapter', () => {
  it('stamps a new file with its version at once and revision 0', async () => {
    const host = new MemoryStoreHost();
    const adapter = await KvStoreAdapter.create('settings.json', 1, optionsFor(host));
    expect(host.saved('settings.json')).toEqual({ __version: 1 });
    expect(host.memory('settings.json')).toMatchObject({ __version: 1, __revision: 0 });
    expect(await adapter.getVersion()).toBe(1);
    adapter.dispose();
  });

  it('writes one committed mutation per set and reads it back', async () => {
    const host = new MemoryStoreHost();
    const adapter = await KvStoreAdapter.create('settings.json', 1, optionsFor(host));
    await adapter.set('app.themeMode', 'dark');
    const file = host.memory('settings.json');
    const envelope = file['app.themeMode'] as Record<string, unknown>;
    expect(Object.keys(envelope)).toEqual(['__velnorStoreEnvelope', 'deleted', 'mutationId', 'mutationKeys', 'revision', 'value']);
    expect(envelope).toMatchObject({ __velnorStoreEnvelope: 1, deleted: false, mutationKeys: ['app.themeMode'], revision: 1, value: 'dark' });
    const id = envelope.mutationId as string;
    expect(id).toMatch(new RegExp(`^settings\\.json:${adapter.writerId}:1:1$`));
    expect(file[`__mutationCommit:${encodeURIComponent(id)}`]).toEqual({
      __velnorStoreMutation: 1,
      keys: ['app.themeMode'],
      mutationId: id,
      revision: 1,
    });
    expect(file.__revision).toBe(1);
    expect(file.__lastMutation).toEqual(file[`__mutationCommit:${encodeURIComponent(id)}`]);
    expect(typeof file.__updatedAt).toBe('number');
    expect(await adapter.get('app.themeMode')).toBe('dark');
    expect(await adapter.has('app.themeMode')).toBe(true);
    adapter.dispose();
  });

  it('reads plain values unchanged and plain null as absent', async () => {
    const host = new MemoryStoreHost();
    host.writeFile('settings.json', { __version: 1, __revision: 0, translationPinned: true, 'capsule.config': null });
    const adapter = await KvStoreAdapter.create('settings.json', 1, optionsFor(host));
    expect(await adapter.get('translationPinned')).toBe(true);
    expect(await adapter.get('capsule.config')).toBeUndefined();
    expect(await adapter.has('capsule.config')).toBe(false);
    adapter.dispose();
  });

  it('removes a key with a deleted envelope and answers false for an absent key', async () => {
    const host = new MemoryStoreHost();
    const adapter = await KvStoreAdapter.create('local.json', 1, optionsFor(host));
    await adapter.set('local.nav.width', 180);
    expect(await adapter.delete('local.nav.width')).toBe(true);
    const envelope = host.memory('local.json')['local.nav.width'] as Record<string, unknown>;
    expect(envelope).toMatchObject({ deleted: true, revision: 2 });
    expect('value' in envelope).toBe(false);
    expect(await adapter.get('local.nav.width')).toBeUndefined();

    const revision = host.memory('local.json').__revision;
    expect(await adapter.delete('local.nav.width')).toBe(false);
    expect(await adapter.delete('never.set')).toBe(false);
    expect(host.memory('local.json').__revision).toBe(revision);
    adapter.dispose();
  });

  it('refuses reserved keys in every operation', async () => {
    const host = new MemoryStoreHost();
    const adapter = await KvStoreAdapter.create('settings.json', 1, optionsFor(host));
    for (const key of ['__revision', '__mutationCommit:abc', '__lastMutation', '__version']) {
      const text = `Reserved store key cannot be used as data key: ${key}`;
      await expect(adapter.set(key, 1)).rejects.toThrow(text);
      await expect(adapter.setMany([['ok', 1], [key, 2]])).rejects.toThrow(text);
      await expect(adapter.get(key)).rejects.toThrow(text);
      await expect(adapter.has(key)).rejects.toThrow(text);
      await expect(adapter.delete(key)).rejects.toThrow(text);
    }
    expect(host.memory('settings.json').__revision).toBe(0);
    expect(host.memory('settings.json').ok).toBeUndefined();
    adapter.dispose();
  });

  it('gives the keys of one setMany one revision and one mutation id, delivered in one call', async () => {
    const host = new MemoryStoreHost();
    const writer = await KvStoreAdapter.create('settings.json', 1, optionsFor(host, 'main'));
    const reader = await KvStoreAdapter.create('settings.json', 1, optionsFor(host, 'translation'));
    const received: Array<{ entries: StoreEntries; mutationId: string; revision: number }> = [];
    reader.onChange((entries, mutationId, revision) => received.push({ entries, mutationId, revision }));
    await reader.changesReady();

    await writer.setMany([
      ['translation.inputMinRows', 2],
      ['translation.inputMaxRows', 3],
    ]);
    await settle(60);

    const file = host.memory('settings.json');
    const min = file['translation.inputMinRows'] as Record<string, unknown>;
    const max = file['translation.inputMaxRows'] as Record<string, unknown>;
    expect(min.mutationId).toBe(max.mutationId);
    expect(min.revision).toBe(1);
    expect(max.revision).toBe(1);
    expect(received).toEqual([
      {
        entries: [
          ['translation.inputMinRows', 2],
          ['translation.inputMaxRows', 3],
        ],
        mutationId: min.mutationId,
        revision: 1,
      },
    ]);
    writer.dispose();
    reader.dispose();
  });

  it('does not deliver the host plain writes', async () => {
    const host = new MemoryStoreHost();
    const adapter = await KvStoreAdapter.create('settings.json', 1, optionsFor(host));
    const callback = vi.fn();
    adapter.onChange(callback);
    await adapter.changesReady();
    host.hostSet('settings.json', 'translationPinned', true);
    await settle();
    expect(callback).not.toHaveBeenCalled();
    adapter.dispose();
  });

  it('rolls a failed mutation back and passes the error on', async () => {
    const host = new MemoryStoreHost();
    const adapter = await KvStoreAdapter.create('settings.json', 1, optionsFor(host));
    await adapter.set('app.themeMode', 'dark');
    const before = host.memory('settings.json');
    let failed = false;
    const stop = host.failWhen((command, args) => {
      if (failed || command !== 'plugin:store|set' || args.key !== '__lastMutation') return undefined;
      failed = true;
      return 'disk full';
    });
    await expect(adapter.setMany([['app.themeMode', 'light'], ['app.colorTheme', 'paper']])).rejects.toBe('disk full');
    stop();
    expect(host.memory('settings.json')).toEqual(before);
    expect(await adapter.get('app.themeMode')).toBe('dark');
    adapter.dispose();
  });

  it('saves once, 100 ms after the first of ten quick writes', async () => {
    vi.useFakeTimers();
    const host = new MemoryStoreHost();
    const adapter = await KvStoreAdapter.create('settings.json', 1, optionsFor(host));
    await vi.advanceTimersByTimeAsync(200);
    host.saves.length = 0;

    const start = Date.now();
    for (let i = 0; i < 10; i += 1) {
      await adapter.set('translation.windowOffsetX', i);
      await vi.advanceTimersByTimeAsync(5);
    }
    expect(Date.now() - start).toBeLessThan(100);
    expect(host.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100 - (Date.now() - start) - 1);
    expect(host.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.saves).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(host.saves).toHaveLength(1);
    adapter.dispose();
  });

  it('records a failed automatic save and keeps the data for the next save', async () => {
    vi.useFakeTimers();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = new MemoryStoreHost();
    const adapter = await KvStoreAdapter.create('settings.json', 1, optionsFor(host));
    await vi.advanceTimersByTimeAsync(200);
    const stop = host.failWhen((command) => (command === 'plugin:store|save' ? 'access denied' : undefined));
    await adapter.set('app.themeMode', 'dark');
    await vi.advanceTimersByTimeAsync(150);
    expect(getMigrationHealth().failures).toEqual([
      expect.objectContaining({ kind: 'kv', storeName: 'settings.json', stepId: 'autosave', message: 'access denied' }),
    ]);
    expect(errors).toHaveBeenCalledWith('[kv-store] failed to save settings.json:', 'access denied');
    stop();
    await adapter.flushNow();
    expect(host.saved('settings.json')?.['app.themeMode']).toMatchObject({ value: 'dark' });
    errors.mockRestore();
    adapter.dispose();
  });

  it('records and throws a failed flush', async () => {
    const host = new MemoryStoreHost();
    const adapter = await KvStoreAdapter.create('local.json', 1, optionsFor(host));
    host.failWhen((command) => (command === 'plugin:store|save' ? 'read-only file system' : undefined));
    await expect(adapter.flushNow()).rejects.toBe('read-only file system');
    expect(getMigrationHealth().failures.map((f) => f.stepId)).toEqual(['flush']);
    adapter.dispose();
  });

  it('saves a pending write at once when the window is asked to close', async () => {
    vi.useFakeTimers();
    const host = new MemoryStoreHost();
    let close: () => void = () => {};
    const adapter = await KvStoreAdapter.create(
      'settings.json',
      1,
      optionsFor(host, 'main', {
        onCloseRequested: (handler) => {
          close = handler;
          return () => {};
        },
      }),
    );
    await vi.advanceTimersByTimeAsync(200);
    host.saves.length = 0;
    close();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.saves).toHaveLength(0);
    await adapter.set('app.themeMode', 'dark');
    close();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.saves).toHaveLength(1);
    expect(adapter.hasPendingSave()).toBe(false);
    adapter.dispose();
  });

  it('clears every data key in one mutation and saves at once', async () => {
    const host = new MemoryStoreHost();
    host.writeFile('local.json', { __version: 1, __revision: 0, 'local.nav.width': 160 });
    const adapter = await KvStoreAdapter.create('local.json', 1, optionsFor(host));
    await adapter.set('local.app.logLevel', 'debug');
    host.saves.length = 0;
    await adapter.clear();
    expect(host.saves).toHaveLength(1);
    const saved = host.saved('local.json')!;
    expect(saved['local.nav.width']).toMatchObject({ deleted: true, revision: 2 });
    expect(saved['local.app.logLevel']).toMatchObject({ deleted: true, revision: 2 });
    expect((await adapter.snapshot()).entries).toEqual([]);
    adapter.dispose();
  });

  it('takes a snapshot of the entries visible at one revision', async () => {
    const host = new MemoryStoreHost();
    host.writeFile('settings.json', { __version: 1, __revision: 0, translationPinned: false });
    const adapter = await KvStoreAdapter.create('settings.json', 1, optionsFor(host));
    await adapter.set('a', 1);
    await adapter.set('b', { nested: true });
    const snapshot = await adapter.snapshot();
    expect(snapshot).toEqual({
      revision: 2,
      entries: [
        ['translationPinned', false],
        ['a', 1],
        ['b', { nested: true }],
      ],
    });
    const iterated: Array<[string, unknown]> = [];
    for await (const entry of adapter.iterator()) iterated.push(entry);
    expect(iterated).toEqual(snapshot.entries);
    adapter.dispose();
  });

  it('refuses to write without the Web Locks service outside a test run', async () => {
    const host = new MemoryStoreHost();
    const adapter = await KvStoreAdapter.create('settings.json', 1, optionsFor(host, 'main', { lock: new MutationLock() }));
    setLockManagerForTests(null);
    setTestLockFallback(false);
    await expect(adapter.set('app.themeMode', 'dark')).rejects.toThrow(WEB_LOCKS_REQUIRED);
    setTestLockFallback(true);
    await adapter.set('app.themeMode', 'dark');
    expect(await adapter.get('app.themeMode')).toBe('dark');
    adapter.dispose();
  });
});

describe('two windows on one store', () => {
  it('keeps both keys when two windows write different keys at the same time', async () => {
    const host = new MemoryStoreHost();
    const sharedLocks = createMemoryLockManager();
    const main = await KvStoreAdapter.create(
      'settings.json',
      1,
      optionsFor(host, 'main', { lock: new MutationLock(new TaskQueue(), sharedLocks) }),
    );
    const panel = await KvStoreAdapter.create(
      'settings.json',
      1,
      optionsFor(host, 'translation', { lock: new MutationLock(new TaskQueue(), sharedLocks) }),
    );
    await Promise.all([
      main.set('app.themeMode', 'dark'),
      panel.set('translation.wordMode', true),
      main.set('app.colorTheme', 'paper'),
      panel.set('translation.sourceLang', 'de'),
    ]);
    for (const reader of [main, panel]) {
      expect(await reader.get('app.themeMode')).toBe('dark');
      expect(await reader.get('translation.wordMode')).toBe(true);
      expect(await reader.get('app.colorTheme')).toBe('paper');
      expect(await reader.get('translation.sourceLang')).toBe('de');
    }
    expect(host.memory('settings.json').__revision).toBe(4);
    main.dispose();
    panel.dispose();
  });

  it('keeps both keys even when the writers interleave without a shared lock', async () => {
    const host = new MemoryStoreHost();
    const main = await KvStoreAdapter.create('settings.json', 1, optionsFor(host, 'main'));
    const panel = await KvStoreAdapter.create('settings.json', 1, optionsFor(host, 'translation'));
    await Promise.all([main.set('app.themeMode', 'dark'), panel.set('translation.wordMode', true)]);
    expect(await main.get('app.themeMode')).toBe('dark');
    expect(await main.get('translation.wordMode')).toBe(true);
    main.dispose();
    panel.dispose();
  });
});
