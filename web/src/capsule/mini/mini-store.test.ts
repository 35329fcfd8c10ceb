import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { commandBus } from '../../command-bus';
import { notifyUserError } from '../../shell/notify';
import { installMockHost, type MockHost } from '../../shell/testing/mock-transport';
import { lightWindowMachine } from '../machine';
import { applyCursorWordScopeSwitch, applyMiniPanelSessionUpdate, markMiniShown, routeToastToMini, miniStore, resetMiniForTests, showMiniPanelSession, type MiniSessionView } from './mini-store';

vi.mock('../../shell/notify', () => ({ notifyUserError: vi.fn() }));

const view = (revision: number, patch: Partial<MiniSessionView> = {}): MiniSessionView => ({
  sessionId: 's1',
  target: 'mini',
  revision,
  status: 'streaming',
  input: { text: `text ${revision}` },
  ...patch,
});

let host: MockHost;
let busCalls: Array<[string, unknown]>;

beforeEach(() => {
  vi.useFakeTimers();
  host = installMockHost('capsule', { set_light_window_acrylic: () => null, hide_window: () => null });
  while (lightWindowMachine.state !== 'idle') lightWindowMachine.to('idle');
  resetMiniForTests();
  vi.mocked(notifyUserError).mockClear();
  busCalls = [];
  vi.spyOn(commandBus, 'execute').mockImplementation(async (id: string, args?: unknown) => {
    busCalls.push([id, args]);
    if (id === 'panelSession.getActiveSnapshot') return view(5, { input: { text: 'snapshot' } }) as never;
    return { closed: true } as never;
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('mini panel session', () => {
  it('pulls a snapshot for a skipped revision, applies the next one and ignores an old one', async () => {
    await showMiniPanelSession({ session: view(3) });
    expect(lightWindowMachine.state).toBe('mini');
    await applyMiniPanelSessionUpdate(view(5));
    expect(busCalls).toEqual([['panelSession.getActiveSnapshot', { sessionId: 's1', target: 'mini' }]]);
    expect(miniStore.getState()).toMatchObject({ panelSessionRevision: 5, inputText: 'snapshot' });

    resetMiniForTests();
    busCalls = [];
    await showMiniPanelSession({ session: view(3) });
    await applyMiniPanelSessionUpdate(view(4));
    expect(miniStore.getState()).toMatchObject({ panelSessionRevision: 4, inputText: 'text 4' });
    await applyMiniPanelSessionUpdate(view(3, { input: { text: 'old' } }));
    expect(miniStore.getState().inputText).toBe('text 4');
    expect(busCalls).toEqual([]);
  });

  it('hides the window and reports when the show is not acknowledged within 1500 ms', async () => {
    await showMiniPanelSession({ session: view(1) });
    await vi.advanceTimersByTimeAsync(1499);
    expect(host.callsOf('hide_window')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.callsOf('hide_window')).toEqual([{ label: 'capsule' }]);
    expect(busCalls).toContainEqual(['panelSession.closeMini', { sessionId: 's1', reason: 'show-failed:show timed out after 1500ms' }]);
    expect(lightWindowMachine.state).toBe('idle');
    expect(miniStore.getState().visible).toBe(false);
    expect(notifyUserError).toHaveBeenCalledWith('Failed to open mini panel', { dedupeKey: 'mini-show-failed' });
  });

  it('an acknowledged show stands; a show while a toast owns the window is refused', async () => {
    await showMiniPanelSession({ session: view(1) });
    expect(markMiniShown({ x: 1, y: 2, width: 320, height: 120, dpiScale: 1 }, miniStore.getState().showKey)).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.callsOf('hide_window')).toEqual([]);
    lightWindowMachine.to('idle');
    lightWindowMachine.to('toast');
    await expect(showMiniPanelSession({ session: view(1) })).resolves.toEqual({ ok: false, failure: { message: 'panelSessions.miniOwnerBlocked' } });
  });

  it('takes a toast as its notice while visible, and leaves it to the toast surface otherwise', async () => {
    expect(routeToastToMini({ message: 'Copied', level: 'success' })).toBe(false);
    await showMiniPanelSession({ session: view(1) });
    expect(routeToastToMini({ message: 'Copied', level: 'success' })).toBe(true);
    expect(lightWindowMachine.state).toBe('mini');
    expect(miniStore.getState().productNotice).toMatchObject({ id: 'mini-notice-from-toast:success:Copied', placement: 'toast' });
    await vi.advanceTimersByTimeAsync(800);
    expect(miniStore.getState().productNotice).toBeNull();
  });
});

describe('cursor-word scope switch in the mini panel', () => {
  it('takes the switched reading and outlines it, or hides the outline when the reading has none', async () => {
    host.handle('show_ocr_word_highlight', () => null);
    host.handle('hide_ocr_word_highlight', () => null);
    await showMiniPanelSession({ session: view(3) });
    const rect = { x: 10, y: 20, width: 30, height: 4 };
    const update = (revision: number, showHighlight: boolean) =>
      view(revision, { input: { text: 'A whole sentence.', cursorWord: { activeScope: 'sentence', showHighlight, highlightColor: '#B6F000' } } });
    await applyCursorWordScopeSwitch({ projection: { highlightRect: rect }, update: update(4, true) });
    expect(miniStore.getState()).toMatchObject({ panelSessionRevision: 4, inputText: 'A whole sentence.' });
    expect(host.callsOf('show_ocr_word_highlight')).toEqual([{ rect: { ...rect, color: '#B6F000' } }]);
    await applyCursorWordScopeSwitch({ projection: { highlightRect: rect }, update: update(5, false) });
    expect(host.callsOf('hide_ocr_word_highlight')).toHaveLength(1);
    await applyCursorWordScopeSwitch({ projection: { highlightRect: rect }, update: { ...update(6, true), sessionId: 'other' } });
    expect(host.callsOf('show_ocr_word_highlight')).toHaveLength(1);
  });

  it('translates the new reading again with the plan of the update', async () => {
    host.handle('hide_ocr_word_highlight', () => null);
    await showMiniPanelSession({ session: view(3, { rerunPlan: { kind: 'translation', sourceIds: ['deepl'], switchableSources: ['deepl', 'google'], strategy: 'fallback' } }) });
    const plan = { kind: 'translation', sourceIds: ['deepl'], switchableSources: ['deepl', 'google'], strategy: 'fallback', context: 'A whole sentence.' };
    await applyCursorWordScopeSwitch({
      projection: { text: 'whole', highlightRect: null },
      update: view(4, { input: { text: 'whole', cursorWord: { activeScope: 'word', showHighlight: true } }, rerunPlan: plan }),
    });
    expect(host.callsOf('hide_ocr_word_highlight')).toHaveLength(1);
    const run = busCalls.find(([id]) => id === 'translate.engine.translateText');
    expect(run?.[1]).toMatchObject({ text: 'whole', capabilityInstanceRefKeys: ['deepl'], context: 'A whole sentence.', trigger: 'mini-retranslate' });
    expect(miniStore.getState()).toMatchObject({ switchableSourceIds: ['deepl', 'google'], sourceStatus: 'loading', panelSessionRevision: 4 });
  });
});
