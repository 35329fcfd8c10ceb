import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { DEFAULTS, LOCAL_DEFAULTS } from '../settings/defaults';
import { KvStoreAdapter, type KvAdapterOptions } from './kv-adapter';
import {
  initLocalStore,
  isLocalStoreInitialized,
  localGet,
  localSet,
  localStoreIdle,
  resetLocalStoreForTests,
  useLocalValue,
} from './local-store';
import { getMigrationHealth, resetMigrationHealthForTests } from './migration-health';
import { MutationLock, TaskQueue } from './mutation-lock';
import {
  initStore,
  isStoreInitialized,
  resetSettingsStoreForTests,
  settingsStoreIdle,
  storeDelete,
  storeGet,
  storeSet,
  storeSetOptimistic,
  storeSubscribe,
  useStoreValue,
} from './settings-store';
import { MemoryStoreHost } from './testing/memory-store-host';

function adapterOptions(host: MemoryStoreHost, window = 'main'): KvAdapterOptions {
  return {
    service: host.client(window),
    resolvePath: async (name) => host.pathOf(name),
    lock: new MutationLock(new TaskQueue()),
    onCloseRequested: () => () => {},
  };
}

async function settle(rounds = 80): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

beforeEach(() => {
  resetMigrationHealthForTests();
  resetSettingsStoreForTests();
  resetLocalStoreForTests();
});
afterEach(() => vi.restoreAllMocks());

describe('settings facade start', () => {
  it('writes every default at first start, with languages chosen from the system', async () => {
    const host = new MemoryStoreHost();
    await initStore({ adapter: adapterOptions(host), preferredLanguages: ['fr-CA', 'de'] });
    expect(isStoreInitialized()).toBe(true);
    expect(storeGet('app.language')).toBe('en');
    expect(storeGet('translation.defaultTargetLang')).toBe('fr');
    expect(storeGet('translation.alternateTargetLang')).toBe('en');

    const file = host.memory('settings.json');
    const dataKeys = Object.keys(file).filter((key) => !key.startsWith('__'));
    expect(dataKeys.sort()).toEqual(Object.keys(DEFAULTS).sort());
    expect(dataKeys).toHaveLength(74);
    for (const key of dataKeys) {
      expect(file[key]).toMatchObject({ __velnorStoreEnvelope: 1, deleted: false });
      expect((file[key] as { revision: number }).revision).toBeGreaterThanOrEqual(1);
    }
    expect(file['app.language']).toMatchObject({ value: 'en' });
    expect(file['translation.defaultTargetLang']).toMatchObject({ value: 'fr' });
  });

  it('picks a Chinese interface for a Taiwanese system', async () => {
    const host = new MemoryStoreHost();
    await initStore({ adapter: adapterOptions(host), preferredLanguages: ['', 'zh-TW', 'en-US'] });
    expect(storeGet('app.language')).toBe('zh-Hant');
    expect(storeGet('translation.defaultTargetLang')).toBe('zh-Hant');
    expect(storeGet('translation.alternateTargetLang')).toBe('en');
  });

  it('normalises stored values and writes back what changed', async () => {
    const host = new MemoryStoreHost();
    host.writeFile('settings.json', {
      __version: 1,
      __revision: 0,
      __schemaGeneration: '2026-07-05-prelaunch-desktop-storage-baseline-1',
      'translation.floatOpacity': { dark: 2, light: 'x' },
      'translation.inputMinRows': 9,
      'translation.inputMaxRows': 3,
      'translation.defaultTargetLang': 'de',
      'translation.alternateTargetLang': 'ja',
      'localCommand.server': { token: 'abc', port: 7084 },
      'not.a.setting': 1,
    });
    await initStore({ adapter: adapterOptions(host), preferredLanguages: ['en-US'] });
    expect(storeGet('translation.floatOpacity')).toEqual({ dark: 1, light: 0.82 });
    expect(storeGet('translation.inputMinRows')).toBe(3);
    expect(storeGet('translation.inputMaxRows')).toBe(3);
    expect(storeGet('translation.defaultTargetLang')).toBe('de');
    expect(storeGet('translation.alternateTargetLang')).toBe('ja');
    expect(storeGet('localCommand.server')).toEqual({ token: 'abc', port: 7084 });
    expect(storeGet('not.a.setting')).toBeUndefined();
    const file = host.memory('settings.json');
    expect(file['translation.floatOpacity']).toMatchObject({ value: { dark: 1, light: 0.82 } });
    expect(file['translation.inputMinRows']).toMatchObject({ value: 3 });
    expect(file['localCommand.server']).toEqual({ token: 'abc', port: 7084 });
  });

  it('runs on the defaults when the file cannot be opened, and refuses writes', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = new MemoryStoreHost();
    host.failWhen((command) => (command === 'plugin:store|load' ? 'LOCALAPPDATA is not set' : undefined));
    await initStore({ adapter: adapterOptions(host), preferredLanguages: ['ja'] });
    expect(isStoreInitialized()).toBe(false);
    expect(storeGet('app.themeMode')).toBe('system');
    expect(getMigrationHealth().failures).toEqual([expect.objectContaining({ stepId: 'settings_init', storeName: 'settings' })]);
    expect(console.error).toHaveBeenCalledWith('Failed to initialize store, using defaults:', 'LOCALAPPDATA is not set');
    await expect(storeSet('app.themeMode', 'dark')).rejects.toThrow('Settings store is not initialized');
  });

  it('lets a second start wait for the running one', async () => {
    const host = new MemoryStoreHost();
    const first = initStore({ adapter: adapterOptions(host), preferredLanguages: ['en'] });
    const second = initStore({ adapter: adapterOptions(host), preferredLanguages: ['en'] });
    expect(second).toBe(first);
    await Promise.all([first, second]);
    expect(host.calls.filter((c) => c.command === 'plugin:store|load')).toHaveLength(1);
  });
});

describe('settings facade writes', () => {
  beforeEach(async () => {
    const host = new MemoryStoreHost();
    await initStore({ adapter: adapterOptions(host), preferredLanguages: ['en-US'] });
  });

  it.each([
    ['alternate = current target', 'translation.alternateTargetLang', 'en', { target: 'es', alternate: 'en' }],
    ['target alias', 'translation.defaultTargetLang', 'zh-CN', { target: 'zh-Hans', alternate: 'es' }],
    ['unknown alternate', 'translation.alternateTargetLang', 'xx', { target: 'en', alternate: 'es' }],
  ])('writes the target pair: %s', async (_name, key, value, expected) => {
    await storeSet(key, value);
    expect(storeGet('translation.defaultTargetLang')).toBe(expected.target);
    expect(storeGet('translation.alternateTargetLang')).toBe(expected.alternate);
  });

  it('moves a Chinese alternate away from a Chinese target', async () => {
    await storeSet('translation.alternateTargetLang', 'zh-Hans');
    await storeSet('translation.defaultTargetLang', 'zh-CN');
    expect(storeGet('translation.defaultTargetLang')).toBe('zh-Hans');
    expect(storeGet('translation.alternateTargetLang')).toBe('en');
  });

  it('writes the row limits as one pair', async () => {
    await storeSet('translation.inputMaxRows', 3);
    await storeSet('translation.inputMinRows', 9);
    expect([storeGet('translation.inputMinRows'), storeGet('translation.inputMaxRows')]).toEqual([3, 3]);
    await storeSet('translation.inputMaxRows', 0);
    expect([storeGet('translation.inputMinRows'), storeGet('translation.inputMaxRows')]).toEqual([1, 1]);
  });

  it('puts the old value back when an optimistic write fails', async () => {
    resetSettingsStoreForTests();
    const host = new MemoryStoreHost();
    await initStore({ adapter: adapterOptions(host), preferredLanguages: ['en'] });
    const seen: unknown[] = [];
    const stop = storeSubscribe('app.themeMode', (value) => seen.push(value));
    let failed = false;
    host.failWhen((command, args) => {
      if (failed || command !== 'plugin:store|set' || args.key !== '__revision') return undefined;
      failed = true;
      return 'gone';
    });
    const pending = storeSetOptimistic('app.themeMode', 'dark');
    expect(storeGet('app.themeMode')).toBe('dark');
    await expect(pending).rejects.toBe('gone');
    expect(storeGet('app.themeMode')).toBe('system');
    expect(seen).toEqual(['dark', 'system']);
    stop();
  });

  it('sets the default again when a key is deleted', async () => {
    await storeSet('ocr.language', 'ja');
    await storeDelete('ocr.language');
    expect(storeGet('ocr.language')).toBe('auto');
  });
});

describe('following another window', () => {
  it('updates the value, its subscribers and components when another window writes', async () => {
    const host = new MemoryStoreHost();
    await initStore({ adapter: adapterOptions(host, 'translation'), preferredLanguages: ['en'] });
    function Theme() {
      return <span data-testid="theme">{useStoreValue<string>('app.themeMode')}</span>;
    }
    render(<Theme />);
    expect(screen.getByTestId('theme').textContent).toBe('system');
    const listener = vi.fn();
    storeSubscribe('translation.floatOpacity', listener);

    const other = await KvStoreAdapter.create('settings.json', 1, adapterOptions(host, 'main'));
    await act(async () => {
      await other.set('app.themeMode', 'dark');
      await other.set('translation.floatOpacity', { dark: 5, light: 0.5 });
      await settle();
      await settingsStoreIdle();
    });
    expect(screen.getByTestId('theme').textContent).toBe('dark');
    expect(listener).toHaveBeenCalledWith({ dark: 1, light: 0.5 });
    other.dispose();
  });
});

describe('local facade', () => {
  it('opens an empty local.json with every default and writes only the reserved keys', async () => {
    const host = new MemoryStoreHost();
    await initLocalStore({ adapter: adapterOptions(host) });
    expect(isLocalStoreInitialized()).toBe(true);
    for (const key of Object.keys(LOCAL_DEFAULTS)) expect(localGet(key)).toEqual(LOCAL_DEFAULTS[key]);
    expect(Object.keys(LOCAL_DEFAULTS)).toHaveLength(42);
    expect(Object.keys(host.memory('local.json')).every((key) => key.startsWith('__'))).toBe(true);
  });

  it('normalises stored values on read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const host = new MemoryStoreHost();
    host.writeFile('local.json', {
      __version: 1,
      __revision: 0,
      __schemaGeneration: '2026-07-05-prelaunch-desktop-storage-baseline-1',
      'local.updater.track': 'nightly',
      'local.app.logLevel': 'verbose',
      'local.translation.inputHeight': -3,
      'local.other': 5,
    });
    await initLocalStore({ adapter: adapterOptions(host) });
    expect(localGet('local.updater.track')).toBe('stable');
    expect(warn).toHaveBeenCalledWith('[local-store] invalid updater track in local.json, falling back to stable:', 'nightly');
    expect(localGet('local.app.logLevel')).toBe('info');
    expect(localGet('local.translation.inputHeight')).toBeNull();
    expect(localGet('local.other')).toBeUndefined();
  });

  it('normalises a write and re-renders its components', async () => {
    const host = new MemoryStoreHost();
    await initLocalStore({ adapter: adapterOptions(host) });
    function Level() {
      return <span data-testid="level">{useLocalValue<string>('local.app.logLevel')}</span>;
    }
    render(<Level />);
    await act(async () => {
      await localSet('local.app.logLevel', 'debug');
    });
    expect(screen.getByTestId('level').textContent).toBe('debug');
    await act(async () => {
      await localSet('local.app.logLevel', 'loud');
    });
    expect(screen.getByTestId('level').textContent).toBe('info');
    expect(host.memory('local.json')['local.app.logLevel']).toMatchObject({ value: 'info' });
  });

  it('follows a removal in another window back to the default', async () => {
    const host = new MemoryStoreHost();
    await initLocalStore({ adapter: adapterOptions(host, 'translation') });
    const other = await KvStoreAdapter.create('local.json', 1, adapterOptions(host, 'main'));
    await other.set('local.nav.width', 150);
    await settle();
    await localStoreIdle();
    expect(localGet('local.nav.width')).toBe(150);
    await other.delete('local.nav.width');
    await settle();
    await localStoreIdle();
    expect(localGet('local.nav.width')).toBe(200);
    other.dispose();
  });

  it('refuses writes when it failed to open', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = new MemoryStoreHost();
    host.failWhen((command) => (command === 'get_client_store_file_path' ? 'create config dir: denied' : undefined));
    await initLocalStore({ adapter: { ...adapterOptions(host), resolvePath: async () => Promise.reject('create config dir: denied') } });
    expect(getMigrationHealth().failures.map((f) => f.stepId)).toEqual(['local_init']);
    expect(console.error).toHaveBeenCalledWith('Local store initialization failed:', 'create config dir: denied');
    await expect(localSet('local.nav.width', 180)).rejects.toThrow('Local store is not initialized');
    expect(localGet('local.nav.width')).toBe(200);
  });
});
