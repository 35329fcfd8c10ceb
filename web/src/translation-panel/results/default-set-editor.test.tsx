import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { initI18n } from '../../shell/i18n';
import type { KvAdapterOptions } from '../../shell/store/kv-adapter';
import { initLocalStore, resetLocalStoreForTests } from '../../shell/store/local-store';
import { MutationLock, TaskQueue } from '../../shell/store/mutation-lock';
import { initStore, resetSettingsStoreForTests, storeGet, storeSet } from '../../shell/store/settings-store';
import { MemoryStoreHost } from '../../shell/store/testing/memory-store-host';
import { drainTranslationDefaultSetWrites, type CapabilityProvider, type DefaultSet } from '../../translation-engine/targets';
import { bindPanelStore } from '../panel-store';
import { panelStoreHarness } from '../testing/panel-store-harness';
import { DefaultSetEditor } from './DefaultSetEditor';
import type { DefaultSetRow } from './result-area-model';


function adapterOptions(host: MemoryStoreHost): KvAdapterOptions {
  return {
    service: host.client('translation'),
    resolvePath: async (name) => host.pathOf(name),
    lock: new MutationLock(new TaskQueue()),
    onCloseRequested: () => () => {},
  };
}

function provider(key: string, status: CapabilityProvider['status'] = 'ready'): CapabilityProvider {
  return { refKey: `prov:${key}`, capabilityInstanceRefKey: key, label: `Service ${key}`, status, ref: { source: 'service-capability', refKey: key } } as CapabilityProvider;
}

const member = (key: string, enabled = true, displayMode = 'expanded') => ({ capabilityInstanceRefKey: key, enabled, displayMode });

// A member that is on, a member whose provider is gone, and a provider that is not a member yet.
const STORED = [member('on'), member('gone'), member('off', false, 'collapsed-eager')];
const ROWS: DefaultSetRow[] = [
  { index: 0, refKey: 'on', label: 'Service on', icon: null, status: 'ready', enabled: true, effective: true, displayMode: 'expanded', member: true, provider: provider('on') },
  { index: 1, refKey: 'gone', label: 'gone', icon: null, status: 'missing-provider', enabled: true, effective: false, displayMode: 'expanded', member: true, provider: null },
  { index: 2, refKey: 'off', label: 'Service off', icon: null, status: 'ready', enabled: false, effective: false, displayMode: 'collapsed-eager', member: true, provider: provider('off') },
  { index: 3, refKey: 'new', label: 'Service new', icon: null, status: 'ready', enabled: false, effective: false, displayMode: 'expanded', member: false, provider: provider('new') },
] as DefaultSetRow[];

function rowOf(label: string): HTMLElement {
  return screen.getByRole('button', { name: label }).closest('li') as HTMLElement;
}

beforeAll(() => initI18n('en'));
beforeEach(async () => {
  resetSettingsStoreForTests();
  resetLocalStoreForTests();
  const host = new MemoryStoreHost();
  await initStore({ adapter: adapterOptions(host), preferredLanguages: ['en'] });
  await initLocalStore({ adapter: adapterOptions(host) });
  await storeSet('translation.defaultSet', { capability: 'translation', strategy: 'parallel', members: STORED });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  bindPanelStore(null);
  vi.restoreAllMocks();
});

describe('management mode editor of the default set', () => {
  it.each([
    [
      'switching on a provider that is not a member appends it, expanded',
      () => fireEvent.click(within(rowOf('Service new')).getByRole('switch', { name: 'Enable' })),
      [...STORED, member('new')],
    ],
    [
      'switching off a member changes it in place',
      () => fireEvent.click(within(rowOf('Service on')).getByRole('switch', { name: 'Disable' })),
      [member('on', false), member('gone'), member('off', false, 'collapsed-eager')],
    ],
    [
      'switching on a member keeps its display mode and place',
      () => fireEvent.click(within(rowOf('Service off')).getByRole('switch', { name: 'Enable' })),
      [member('on'), member('gone'), member('off', true, 'collapsed-eager')],
    ],
    [
      'a display mode changes the member in place',
      () => fireEvent.change(within(rowOf('Service on')).getByRole('combobox', { name: 'Display' }), { target: { value: 'collapsed-lazy' } }),
      [member('on', true, 'collapsed-lazy'), member('gone'), member('off', false, 'collapsed-eager')],
    ],
    [
      'removing a provider that is gone drops its member',
      () => fireEvent.click(within(rowOf('gone')).getByRole('button', { name: 'Remove' })),
      [member('on'), member('off', false, 'collapsed-eager')],
    ],
  ])('%s, and marks the mode dirty', async (_, act, members) => {
    const { store } = panelStoreHarness();
    bindPanelStore(store);
    render(<DefaultSetEditor rows={ROWS} onOpenSettings={() => {}} />);
    expect(store.getState().manageDirty).toBe(false);
    act();
    await drainTranslationDefaultSetWrites();
    expect((storeGet('translation.defaultSet') as DefaultSet).members).toEqual(members);
    expect(store.getState().manageDirty).toBe(true);
  });

  it('offers a gone provider only its removal: its switch is off limits and it has no display menu', () => {
    bindPanelStore(panelStoreHarness().store);
    render(<DefaultSetEditor rows={ROWS} onOpenSettings={() => {}} />);
    const gone = within(rowOf('gone'));
    expect((gone.getByRole('switch') as HTMLButtonElement).disabled).toBe(true);
    expect(gone.queryByRole('combobox')).toBeNull();
    expect(gone.getByText('No longer available')).toBeTruthy();
    expect(within(rowOf('Service on')).queryByRole('button', { name: 'Remove' })).toBeNull();
  });
});
