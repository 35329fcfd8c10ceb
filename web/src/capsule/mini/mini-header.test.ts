import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { commandBus } from '../../command-bus';
import { PanelSessionStore } from '../../executables/panelSessions';
import type { MockHost } from '../../shell/testing/mock-transport';
import { surfaceCoordinator } from '../coordinator';
import { lightWindowMachine } from '../machine';
import { copyMiniSourceText } from './mini-actions';
import { handleMiniHostDismiss } from './mini-dismiss';
import { collapsedCaret, collapseLineBreaks, commitMiniEdit, pasteAsOneLine, setMiniEditDraft } from './mini-edit';
import { buildExpandedSessionView, expandMiniToTranslationPanel } from './mini-expand';
import { noticeDiagnostics, showMiniErrorNotice } from './mini-notice';
import { resetMiniRunForTests } from './mini-run';
import { initialMiniState, markMiniShown, miniStore, showMiniPanelSession, type MiniPanelState } from './mini-store';
import { restMiniWindow } from './mini-test-window';
import { chooseMiniSource, switcherDisabled, switcherSources } from './MiniHeader';

vi.mock('../../shell/notify', () => ({ notifyUserError: vi.fn() }));

let host: MockHost;
let busCalls: Array<[string, Record<string, unknown>]>;
let warn: ReturnType<typeof vi.spyOn>;

const shown = (patch: Partial<MiniPanelState> = {}) => miniStore.setState({ ...initialMiniState(4), visible: true, windowPhase: 'shown', ...patch });

beforeEach(() => {
  vi.useFakeTimers();
  host = restMiniWindow({ write_clipboard: () => null });
  resetMiniRunForTests();
  setMiniEditDraft(null);
  busCalls = [];
  vi.spyOn(commandBus, 'execute').mockImplementation(async (id: string, args?: unknown) => {
    busCalls.push([id, args as Record<string, unknown>]);
    return { closed: true } as never;
  });
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('editing the source text', () => {
  it.each([
    ['a line break with blanks around it', 'one  \n  two', 'one two'],
    ['Windows and old Mac breaks', 'a\r\nb\rc', 'a b c'],
    ['blank lines', 'a\n\n\nb', 'a b'],
    ['blanks without a break stay', 'a   b', 'a   b'],
  ])('collapses %s', (_name, raw, expected) => {
    expect(collapseLineBreaks(raw)).toBe(expected);
  });

  it.each([
    ['after a word', 'ab\ncd', 2, 2],
    ['just after the break', 'ab\ncd', 3, 3],
    ['inside the blanks after a break', 'ab \n  cd', 5, 3],
    ['inside the blanks before a break', 'ab   \ncd', 3, 2],
    ['at the end', 'ab\n\ncd', 6, 5],
  ])('keeps the caret %s', (_name, raw, caret, expected) => {
    expect(collapsedCaret(raw, caret)).toBe(expected);
  });

  it('turns the line breaks of a paste into spaces at the selection', () => {
    expect(pasteAsOneLine('hello world', 6, 11, 'big\r\nnew\nline')).toEqual({ value: 'hello big new line', caret: 18 });
  });

  it('commits the editor text only while editing', () => {
    shown({ inputText: 'old' });
    setMiniEditDraft(() => 'new\ntext');
    expect(commitMiniEdit()).toBe(false);
    miniStore.setState({ isEditing: true });
    expect(commitMiniEdit()).toBe(true);
    expect(miniStore.getState()).toMatchObject({ inputText: 'new text', isEditing: false });
  });

  it('an outside click commits the edit in progress before the panel closes', async () => {
    surfaceCoordinator.recordPointerSequenceStart({ mouseSeq: 10, x: 5, y: 5 });
    await showMiniPanelSession({ session: { sessionId: 's', target: 'mini', revision: 1, status: 'done', input: { text: 'old' } } });
    markMiniShown({ x: 100, y: 100, width: 320, height: 120, dpiScale: 1 }, miniStore.getState().showKey);
    miniStore.setState({ isEditing: true });
    setMiniEditDraft(() => 'edited\ntext');
    const seen: string[] = [];
    const stop = miniStore.subscribe((state, previous) => {
      if (previous.visible && !state.visible) seen.push(previous.inputText);
    });
    surfaceCoordinator.recordPointerSequenceStart({ mouseSeq: 11, x: 900, y: 900 });
    await handleMiniHostDismiss({ source: 'mouse', reason: 'pointer-outside', mouse_seq: 11, latest_mouse_seq: 11, x: 900, y: 900 }, { portalHover: () => false, commitEdit: () => void commitMiniEdit(), windowBounds: async () => null });
    await vi.advanceTimersByTimeAsync(0);
    stop();
    expect(seen).toEqual(['edited text']);
    expect(miniStore.getState().visible).toBe(false);
  });
});

describe('source switcher', () => {
  it.each([
    ['the switchable sources and the selected one', { switchableSourceIds: ['a', 'b'], candidateIds: ['a'], selectedSourceId: 'b', activeSourceId: 'a' }, { ids: ['a', 'b'], current: 'b' }],
    ['the candidates and the active one', { switchableSourceIds: [], candidateIds: ['a', 'c'], selectedSourceId: null, activeSourceId: 'c' }, { ids: ['a', 'c'], current: 'c' }],
    ['the first one', { switchableSourceIds: ['x', 'y'], candidateIds: [], selectedSourceId: null, activeSourceId: null }, { ids: ['x', 'y'], current: 'x' }],
  ])('offers %s', (_name, state, expected) => {
    expect(switcherSources(state)).toEqual(expected);
  });

  it.each([
    ['a static session loading', { panelSessionId: 's', correlationId: 's', panelSessionMode: 'static', sourceStatus: 'loading' as const }, true],
    ['a streaming session loading', { panelSessionId: 's', correlationId: 's', panelSessionMode: 'streaming', sourceStatus: 'loading' as const }, false],
    ['a finished static session', { panelSessionId: 's', correlationId: 's', panelSessionMode: 'static', sourceStatus: 'done' as const }, false],
    ['the panel\'s own run loading over a static session', { panelSessionId: 's', correlationId: 'run', panelSessionMode: 'static', sourceStatus: 'loading' as const }, false],
    ['the panel\'s own run loading', { panelSessionId: null, correlationId: 'run', panelSessionMode: null, sourceStatus: 'loading' as const }, false],
  ])('is disabled for %s: %s', (_name, state, expected) => {
    expect(switcherDisabled(state)).toBe(expected);
  });

  it('choosing another source translates again with only that source and shows its loading', () => {
    shown({ inputText: 'Hello', switchableSourceIds: ['deepl', 'google'], candidateIds: ['deepl', 'google'], selectedSourceId: 'deepl', sourceStatus: 'done', results: [{ text: 'Hallo' }] });
    expect(chooseMiniSource('deepl')).toBe(false);
    expect(chooseMiniSource('google')).toBe(true);
    expect(busCalls).toEqual([['translate.engine.translateText', expect.objectContaining({ text: 'Hello', capabilityInstanceRefKeys: ['google'], trigger: 'mini-retranslate' })]]);
    expect(miniStore.getState()).toMatchObject({ sourceStatus: 'loading', results: [], candidateIds: ['google'], switchableSourceIds: ['deepl', 'google'] });
  });
});

describe('Open in Translation Panel', () => {
  const base = {
    panelSessionId: 'app:translation/translate-to-mini:1',
    panelSessionRevision: 3,
    correlationId: 'cid-1',
    inputText: 'Hello',
    sourceLang: 'en',
    targetLang: 'de',
    cursorWord: { activeScope: 'word' },
    selectedSourceId: 'deepl',
    sourceDisplayNames: { deepl: 'DeepL', google: 'Google' },
    sourceIcons: { deepl: 'Languages' },
    sourcePermissions: { deepl: ['net'] },
    candidateIds: ['deepl'],
    switchableSourceIds: ['deepl', 'google'],
    rerunContext: 'ctx',
    results: [{ type: 'text', text: 'Hallo' }],
    sourceStatus: 'done' as const,
  };

  it('builds the session view from the panel, with the defaults of a session that is not the window\'s', () => {
    const state = { ...initialMiniState(1), ...base };
    expect(buildExpandedSessionView(state, null, 1000)).toEqual({
      sessionId: 'app:translation/translate-to-mini:1',
      target: 'translation-panel',
      mode: 'static',
      status: 'done',
      input: { text: 'Hello', sourceLang: 'en', targetLang: 'de', cursorWord: { activeScope: 'word' } },
      results: [{ type: 'text', text: 'Hallo' }],
      failure: null,
      feedback: null,
      sourceMeta: { sourceId: 'deepl', label: 'DeepL', icon: 'Languages', permissions: ['net'], sourceLang: 'en', targetLang: 'de' },
      rerunPlan: {
        kind: 'translation',
        sourceIds: ['deepl'],
        switchableSources: [{ sourceId: 'deepl', label: 'DeepL', icon: 'Languages', permissions: ['net'] }, { sourceId: 'google', label: 'Google' }],
        strategy: 'fallback',
        context: 'ctx',
      },
      openPolicy: 'manual',
      abortPolicy: 'ignore-late-updates',
      revision: 3,
      createdAt: 1000,
      updatedAt: 1000,
    });
    const own = buildExpandedSessionView({ ...state, panelSessionId: null, candidateIds: [], sourceStatus: 'idle' }, null, 5);
    expect(own).toMatchObject({ sessionId: 'mini:cid-1', status: 'pending', rerunPlan: null });
    expect(buildExpandedSessionView({ ...state, sourceStatus: 'error' }, null).status).toBe('error');
  });

  it('sends a finished panel as a static result and closes it without ending the panel session', async () => {
    lightWindowMachine.to('mini');
    shown(base);
    await expect(expandMiniToTranslationPanel(new PanelSessionStore())).resolves.toBe(true);
    expect(busCalls.map(([id]) => id)).toEqual(['translate.panel.showStaticResultSession']);
    expect(busCalls[0][1].session).toMatchObject({ target: 'translation-panel', status: 'done' });
    expect(miniStore.getState().visible).toBe(false);
    expect(lightWindowMachine.state).toBe('idle');
    expect(host.callsOf('hide_window')).toEqual([{ label: 'capsule' }]);
  });

  /** A session store of this window whose channel records which sessions it forwards. */
  function windowStore() {
    const expanded = new Set<string>();
    const store = new PanelSessionStore({
      open: async () => ({ ok: true, sessionId: '', revision: 1 }),
      update: async () => {},
      markExpanded: (id) => void expanded.add(id),
      unmarkExpanded: (id) => void expanded.delete(id),
    });
    const session = store.create('app:translation/translate-to-mini', { target: 'mini', mode: 'streaming', input: { text: 'Hello' }, sourceMeta: null, rerunPlan: null, openPolicy: 'eager', abortPolicy: 'abort-on-close' });
    return { store, session, expanded };
  }

  it('sends a running window session live, following its updates', async () => {
    const { store, session, expanded } = windowStore();
    shown({ ...base, panelSessionId: session.sessionId, sourceStatus: 'loading' });
    let expandedWhenSent = false;
    vi.mocked(commandBus.execute).mockImplementationOnce(async (id: string, args?: unknown) => {
      busCalls.push([id, args as Record<string, unknown>]);
      expandedWhenSent = expanded.has(session.sessionId);
      return undefined as never;
    });
    await expandMiniToTranslationPanel(store);
    const [id, args] = busCalls[0];
    expect(id).toBe('translate.panel.showMiniLiveSession');
    expect(args).toMatchObject({ followMiniSessionUpdates: true, session: { mode: 'streaming', openPolicy: 'eager', abortPolicy: 'abort-on-close', status: 'pending' } });
    expect(args).not.toHaveProperty('liveCorrelationId');
    // Its later states are forwarded from the moment the panel may ask for them.
    expect(expandedWhenSent).toBe(true);
    expect(expanded).toEqual(new Set([session.sessionId]));
  });

  it.each([
    ['the hand-over fails', 'loading' as const, 'pending' as const, true],
    ['the session has ended', 'loading' as const, 'done' as const, false],
  ])('a window session is not forwarded when %s', async (_case, sourceStatus, sessionStatus, fails) => {
    const { store, session, expanded } = windowStore();
    if (sessionStatus === 'done') store.complete(session.sessionId, []);
    shown({ ...base, panelSessionId: session.sessionId, sourceStatus });
    if (fails) vi.mocked(commandBus.execute).mockRejectedValueOnce(new Error('panel gone'));
    await expandMiniToTranslationPanel(store);
    expect(expanded.size).toBe(0);
  });

  it.each([
    ['still follows its session', 'app:translation/translate-to-mini:1', true],
    ['has translated again on its own', 'cid-2', false],
  ])('a loading session of the main window is followed unless the panel %s', async (_case, correlationId, follow) => {
    shown({ ...base, correlationId, sourceStatus: 'loading' });
    await expandMiniToTranslationPanel(new PanelSessionStore());
    expect(busCalls[0]).toEqual(['translate.panel.showMiniLiveSession', expect.objectContaining({ followMiniSessionUpdates: follow })]);
  });

  it('a running run of the panel itself goes live under its correlation id', async () => {
    shown({ ...base, panelSessionId: null, sourceStatus: 'loading' });
    await expandMiniToTranslationPanel(new PanelSessionStore());
    expect(busCalls[0][1]).toMatchObject({ followMiniSessionUpdates: false, liveCorrelationId: 'cid-1', session: { sessionId: 'mini:cid-1' } });
  });

  it('sends nothing for a hidden, empty panel', async () => {
    await expect(expandMiniToTranslationPanel(new PanelSessionStore())).resolves.toBe(false);
    expect(busCalls).toEqual([]);
  });

  it('a failure warns, keeps the panel and shows the notice', async () => {
    shown(base);
    vi.mocked(commandBus.execute).mockRejectedValueOnce(Object.assign(new Error('panel gone'), { details: 'no window' }));
    await expect(expandMiniToTranslationPanel(new PanelSessionStore())).resolves.toBe(false);
    expect(warn).toHaveBeenCalledWith('[mini] expand session to full failed:', expect.any(Error));
    expect(miniStore.getState().visible).toBe(true);
    expect(miniStore.getState().productNotice).toMatchObject({
      id: 'mini-notice:error:Open in Translation Panel',
      title: 'Open in Translation Panel',
      description: 'panel gone',
      placement: 'compact',
      lifecycle: 'persistent',
      diagnosticCopy: expect.stringContaining('no window'),
    });
  });
});

describe('notices', () => {
  it('shows an error notice only for the panel, show and run it belongs to', () => {
    expect(showMiniErrorNotice({ title: 'T' })).toBe(false);
    shown({ correlationId: 'c1' });
    expect(showMiniErrorNotice({ title: 'T', showKey: 3 })).toBe(false);
    expect(showMiniErrorNotice({ title: 'T', correlationId: 'c0' })).toBe(false);
    expect(miniStore.getState().productNotice).toBeNull();
    expect(showMiniErrorNotice({ title: 'T', severity: 'warning', dismissLabel: 'OK', showKey: 4, correlationId: 'c1' })).toBe(true);
    expect(miniStore.getState().productNotice).toEqual({ id: 'mini-notice:warning:T', severity: 'warning', title: 'T', placement: 'compact', lifecycle: 'persistent', dismissLabel: 'OK' });
  });

  it.each([
    ['a copy text', { message: 'm', copyText: 'full report' }, 'full report'],
    ['details', { message: 'm', details: 'why' }, 'm\n\nwhy'],
    ['a code', { message: 'm', code: 'E42' }, 'm\n\nE42'],
    ['only a message', { message: 'm' }, null],
    ['nothing', null, null],
  ])('copies the diagnostics of an error with %s', (_name, error, expected) => {
    expect(noticeDiagnostics(error)).toBe(expected);
  });

  it('copy copies the source text; a failure shows "Copy failed" with the error', async () => {
    shown({ inputText: 'Hello' });
    await expect(copyMiniSourceText('Hello', 4)).resolves.toEqual({ kind: 'success' });
    expect(host.callsOf('write_clipboard')).toEqual([{ text: 'Hello' }]);
    host.handle('write_clipboard', () => {
      throw new Error('clipboard busy');
    });
    await expect(copyMiniSourceText('Hello', 4)).resolves.toEqual({ kind: 'failure', error: { message: 'clipboard busy' } });
    expect(miniStore.getState().productNotice).toMatchObject({ title: 'Copy failed', description: 'clipboard busy' });
  });
});
