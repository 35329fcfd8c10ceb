import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { MutationLock, TaskQueue } from '../store/mutation-lock';
import { initStore, resetSettingsStoreForTests, storeSet } from '../store/settings-store';
import { MemoryStoreHost } from '../store/testing/memory-store-host';
import { initStoreSideEffects } from './side-effects';

async function openSettings() {
  const host = new MemoryStoreHost();
  await initStore({
    adapter: {
      service: host.client('main'),
      resolvePath: async (name) => host.pathOf(name),
      lock: new MutationLock(new TaskQueue()),
      onCloseRequested: () => () => {},
    },
    preferredLanguages: ['en'],
  });
}

let stop: () => void = () => {};
beforeEach(() => resetSettingsStoreForTests());
afterEach(() => {
  stop();
  vi.restoreAllMocks();
});

describe('store side effects', () => {
  it('applies the opacity of the chosen scheme at once and after each change', async () => {
    await openSettings();
    await storeSet('app.themeMode', 'light');
    stop = initStoreSideEffects();
    const style = document.documentElement.style;
    expect(style.getPropertyValue('--glass-bg-alpha')).toBe('0.82');
    expect(style.getPropertyValue('--sticky-bg')).toBe('rgb(248, 248, 248)');
    await storeSet('translation.floatOpacity', { dark: 0.5, light: 0 });
    expect(style.getPropertyValue('--card-bg')).toBe('rgba(255, 255, 255, 0.000)');
    await storeSet('app.themeMode', 'dark');
    expect(style.getPropertyValue('--sticky-bg')).toBe('rgb(28, 28, 28)');
    expect(style.getPropertyValue('--card-bg')).toBe('rgba(0, 0, 0, 0.075)');
  });

  it('leaves the opacity alone when asked to', async () => {
    await openSettings();
    document.documentElement.style.removeProperty('--glass-bg-alpha');
    stop = initStoreSideEffects({ skipOpacity: true });
    expect(document.documentElement.style.getPropertyValue('--glass-bg-alpha')).toBe('');
  });

  it('switches the interface language when app.language changes to another one', async () => {
    await openSettings();
    const change = vi.fn();
    let current = 'en';
    stop = initStoreSideEffects({ skipOpacity: true, currentUiLanguage: () => current, changeUiLanguage: change });
    await storeSet('app.language', 'ja');
    expect(change).toHaveBeenCalledWith('ja');
    current = 'ja';
    await storeSet('app.language', 'en');
    await storeSet('app.language', 'en');
    await storeSet('app.language', '');
    expect(change.mock.calls).toEqual([['ja'], ['en']]);
  });
});
