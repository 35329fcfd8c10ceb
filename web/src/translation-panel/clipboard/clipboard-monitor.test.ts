import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { recordOwnWrite } from '../../shell/components/clipboard';
import { storeGet, storeSet } from '../../shell/store';
import { bindPanelStore } from '../panel-store';
import { panelStoreHarness } from '../testing/panel-store-harness';
import { openMemoryStores } from '../testing/stores';
import { ClipboardMonitor, type ClipboardMonitorDeps } from './clipboard-monitor';

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

function setup(options: { startFails?: boolean } = {}) {
  const harness = panelStoreHarness();
  bindPanelStore(harness.store);
  const listeners = new Set<(event: { payload: { text: string } }) => void>();
  let focusHandler: (focused: boolean) => void = () => {};
  const invoke = vi.fn(async (cmd: string) => {
    if (cmd === 'start_clipboard_monitor' && options.startFails) throw new Error('no monitor');
    return null;
  });
  const deps: ClipboardMonitorDeps = {
    invoke: invoke as never,
    listen: async (_event, handler) => {
      listeners.add(handler as never);
      return () => listeners.delete(handler as never);
    },
    isWindowFocused: async () => false,
    onWindowFocusChange: async (handler) => {
      focusHandler = handler;
      return () => {};
    },
  };
  const monitor = new ClipboardMonitor(deps);
  const copy = async (text: string) => {
    for (const l of listeners) l({ payload: { text } });
    await settle();
  };
  const translations = () => harness.sent('translate.engine.translateText');
  return { ...harness, monitor, copy, translations, invoke, listeners, focus: (f: boolean) => focusHandler(f) };
}

beforeEach(async () => {
  await openMemoryStores();
  await storeSet('translation.clipboardMonitor', true);
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  bindPanelStore(null);
});

describe('panel clipboard monitor', () => {
  it('translates the same copy only once', async () => {
    const { monitor, copy, translations, invoke } = setup();
    monitor.mount();
    await settle();
    expect(invoke).toHaveBeenCalledWith('start_clipboard_monitor');
    await copy('Hello there');
    await copy('Hello there');
    expect(translations()).toEqual([expect.objectContaining({ text: 'Hello there', translationOrigin: 'clipboard' })]);
    expect(invoke).toHaveBeenCalledWith('show_window_no_activate', { label: 'translation', topmost: false, openIntent: 'explicitOpen' });
  });

  it('shows the panel as opened on purpose before it asks for the translation', async () => {
    // The engine drops a run whose panel is shown but unfocused unless that
    // show was an explicit open, and it looks when the request arrives.
    const { monitor, copy, translations, invoke } = setup();
    let shown = false;
    let sentBeforeShow = false;
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'show_window_no_activate') {
        await Promise.resolve();
        sentBeforeShow = translations().length > 0;
        shown = true;
      }
      return null;
    });
    monitor.mount();
    await settle();
    await copy('The house is red.');
    expect(shown).toBe(true);
    expect(sentBeforeShow).toBe(false);
    expect(translations()).toEqual([expect.objectContaining({ text: 'The house is red.', translationOrigin: 'clipboard', openIntent: 'explicitOpen' })]);
  });

  it('skips 10,001 characters as too long without a notice', async () => {
    const { monitor, copy, translations } = setup();
    const notice = vi.spyOn(await import('../../translation-engine/limits'), 'notifyInputLimit');
    monitor.mount();
    await settle();
    await copy('a'.repeat(10_001));
    expect(translations()).toEqual([]);
    expect(monitor.skipReason('a'.repeat(10_001))).toBe('too-long');
    expect(notice).not.toHaveBeenCalled();
  });

  it('appends to the input in incremental mode', async () => {
    await storeSet('translation.incrementalTranslate', true);
    const { monitor, copy, store, translations } = setup();
    monitor.mount();
    await settle();
    await copy('Hello');
    await copy('world ');
    expect(store.getState().inputText).toBe('Hello world');
    expect(translations().at(-1)).toMatchObject({ text: 'Hello world' });
  });

  it('ignores copies in management mode and does not remember them', async () => {
    const { monitor, copy, store, translations } = setup();
    monitor.mount();
    await settle();
    store.setState({ isManageMode: true });
    await copy('managed text');
    expect(translations()).toEqual([]);
    store.setState({ isManageMode: false });
    await copy('managed text');
    expect(translations()).toHaveLength(1);
  });

  it('skips copies while the panel has the focus, and the program’s own copies', async () => {
    const { monitor, copy, translations, focus } = setup();
    monitor.mount();
    await settle();
    focus(true);
    await copy('focused copy');
    focus(false);
    recordOwnWrite('own copy');
    await copy('own copy');
    expect(translations()).toEqual([]);
    await copy('focused copy');
    expect(translations()).toHaveLength(1);
  });

  it('accepts the last text again after the monitor was switched off and on', async () => {
    const { monitor, copy, translations } = setup();
    monitor.mount();
    await settle();
    await copy('again');
    await storeSet('translation.clipboardMonitor', false);
    await storeSet('translation.clipboardMonitor', true);
    await settle();
    await copy('again');
    expect(translations()).toHaveLength(2);
  });

  it('a failed start switches the setting off', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { monitor } = setup({ startFails: true });
    monitor.mount();
    await vi.waitFor(() => expect(storeGet('translation.clipboardMonitor')).toBe(false));
  });
});
