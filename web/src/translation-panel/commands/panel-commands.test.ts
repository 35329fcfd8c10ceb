import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CommandBus, initCrossWindow, registerCommandGroup, setBridgeLoaderForTests } from '../../command-bus/command-bus';
import { waitForTranslationBus } from '../../command-bus/registrations/helpers';
import { provideCommandServices, resetCommandServicesForTests } from '../../command-bus/registrations/services';
import { panelSessionGroup } from '../../command-bus/registrations/account-workflow-misc';
import { translateGroup } from '../../command-bus/registrations/translate-history-library';
import { setTransport } from '../../host';
import { fakeTransport } from '../../host/fakeTransport';
import { createMultiWindowHost } from '../../host/multiWindowHost';
import { bindPanelStore } from '../panel-store';
import type { WindowPlacement } from '../placement/show-window';
import { panelStoreHarness } from '../testing/panel-store-harness';
import type { WindowLifecycleRecord } from '../window/lifecycle';
import { HostMiniPanelChannel, PanelSessionStore } from '../../executables/panelSessions';
import * as apply from './apply-handlers';
import { PanelShowRoutines } from './show-routines';

interface PanelWindowState {
  visible: boolean;
  focused: boolean;
  pinned: boolean;
  record: WindowLifecycleRecord;
}

const sessions = {
  expanded: new Set<string>(),
  markExpanded(id: string) {
    this.expanded.add(id);
  },
  unmarkExpanded(id: string) {
    this.expanded.delete(id);
  },
  getExpandedSnapshot: (id: string) => ({ sessionId: id, revision: 7, status: 'streaming', input: { text: 'advanced', targetLang: 'de' } }),
};

type MiniSessions = NonNullable<ConstructorParameters<typeof PanelShowRoutines>[0]['miniSessions']>;

async function windows(panel: PanelWindowState, options: { silentPanel?: boolean; hideAfterShow?: boolean; miniSessions?: MiniSessions } = {}) {
  sessions.expanded.clear();
  const host = createMultiWindowHost(['main', 'translation', 'capsule']);
  const [main, translation, capsule] = ['main', 'translation', 'capsule'].map((label) => new CommandBus(host.transport(label)));
  await Promise.all([initCrossWindow(main), initCrossWindow(translation), initCrossWindow(capsule)]);
  registerCommandGroup(main, 'translate', translateGroup());
  if (!options.silentPanel) registerCommandGroup(translation, 'translate', translateGroup());
  const harness = panelStoreHarness();
  bindPanelStore(harness.store);
  const hostCalls = fakeTransport((cmd) => {
    if (cmd === 'get_window_lifecycle_state') {
      return options.hideAfterShow ? { label: 'translation', version: panel.record.version + 1, intent: 'hide' } : panel.record;
    }
    if (cmd === 'get_window_frame_state') return { label: 'translation', visible: panel.visible, focused: panel.focused, maximized: false };
    if (cmd === 'get_translation_pinned') return panel.pinned;
    return null;
  }, 'main');
  setTransport(hostCalls);
  const placement = {
    showWindow: vi.fn(async (_label: string, opts: { openIntent?: string } = {}) => {
      panel.record = { label: 'translation', version: panel.record.version + 1, intent: 'show', ...(opts.openIntent ? { openIntent: 'explicitOpen' as const } : {}) };
      panel.visible = true;
      return panel.record;
    }),
  } as unknown as WindowPlacement;
  const routines = new PanelShowRoutines({
    placement,
    emitTo: async () => {},
    execute: (id, args) => main.execute(id, args),
    waitForPanel: () => waitForTranslationBus(main),
    miniSessions: options.miniSessions ?? (() => sessions),
  });
  provideCommandServices({
    translationPanel: {
      getState: apply.getState,
      requestTranslate: apply.applyTranslateText,
      submit: apply.submit,
      showThenApply: (id: string, args: never) => routines.showThenApply(id, args),
      showMiniLiveSessionThenApply: (args: never) => routines.showMiniLiveSession(args),
      showLiveMiniSession: apply.applyMiniLiveSession,
    },
  });
  return { main, translation, capsule, ...harness, host: hostCalls };
}

const ENGINE_TRANSLATE = 'translate.engine.translateText';
const hello = { text: 'hello world', sourceLang: null, targetLang: 'zh' };

beforeEach(() => {
  setBridgeLoaderForTests(async () => async () => {});
  for (const level of ['warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  resetCommandServicesForTests();
  bindPanelStore(null);
});

describe('translate.panel.translateText', () => {
  const base = (over: Partial<PanelWindowState>): PanelWindowState => ({
    visible: true,
    focused: false,
    pinned: false,
    record: { label: 'translation', version: 1, intent: 'hide' },
    ...over,
  });

  it('applies to a pinned panel that is not focused', async () => {
    const { capsule, store, sent, settings } = await windows(base({ pinned: true }));
    await capsule.execute('translate.panel.translateText', hello);
    expect(store.getState()).toMatchObject({ inputText: 'hello world', sourceLang: null, targetLang: 'zh', isTranslating: true });
    expect(settings.get('translation.defaultTargetLang')).toBe('en');
    expect(sent(ENGINE_TRANSLATE)).toEqual([expect.objectContaining({ text: 'hello world', targetLang: 'zh' })]);
  });

  it('leaves a visible, unfocused, unpinned panel alone unless it was opened explicitly', async () => {
    const { capsule, sent } = await windows(base({}));
    await expect(capsule.execute('translate.panel.translateText', hello)).rejects.toThrow('The translation panel did not stay open to take the text');
    expect(sent(ENGINE_TRANSLATE)).toEqual([]);
    await capsule.execute('translate.panel.translateText', { ...hello, openIntent: 'explicitOpen' });
    expect(sent(ENGINE_TRANSLATE)).toEqual([expect.objectContaining({ openIntent: 'explicitOpen' })]);
  });

  it('does not apply when a newer hide overtook the show, and hides the panel again', async () => {
    const state = base({ focused: true });
    const { capsule, sent, host } = await windows(state, { hideAfterShow: true });
    await expect(capsule.execute('translate.panel.translateText', hello)).rejects.toThrow('did not stay open');
    expect(sent(ENGINE_TRANSLATE)).toEqual([]);
    expect(host.calls).toContainEqual({
      cmd: 'hide_window_if_lifecycle_current',
      args: { label: 'translation', expectedVersion: state.record.version + 1, expectedIntent: 'hide' },
    });
  });

  it('ends with "Translation command bus not ready after 5s" when the panel page stays silent', async () => {
    const { capsule } = await windows(base({ focused: true }), { silentPanel: true });
    vi.useFakeTimers();
    const outcome = capsule.execute('translate.panel.translateText', hello).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(6_000);
    expect(await outcome).toBe('Translation command bus not ready after 5s');
  });

  it('with results shows a static session and starts no translation', async () => {
    const { capsule, store, sent } = await windows(base({ focused: true }));
    const showStatic = vi.spyOn(store.getState(), 'showStaticResultSession');
    await capsule.execute('translate.panel.translateText', {
      ...hello,
      results: [{ type: 'text', text: '你好世界' }],
      resultSourceMeta: { sourceId: 'svc-1', label: 'Service One', sourceLang: 'en' },
    });
    expect(sent(ENGINE_TRANSLATE)).toEqual([]);
    expect(store.getState().sources['svc-1']).toMatchObject({ status: 'done', results: [{ type: 'text', text: '你好世界' }] });
    const call = showStatic.mock.calls[0][0];
    expect(call).toMatchObject({ sourceId: 'svc-1', sourceName: 'Service One' });
    expect(call.session).toMatchObject({
      mode: 'static',
      status: 'done',
      revision: 1,
      results: [{ type: 'text', text: '你好世界' }],
      sourceMeta: { sourceId: 'svc-1', sourceLang: 'en', targetLang: 'zh' },
    });
  });
});

describe('panel command admission', () => {
  it('refuses translate.panel.show from the capsule', async () => {
    const { capsule } = await windows({ visible: false, focused: false, pinned: false, record: { label: 'translation', version: 0, intent: 'hide' } });
    await expect(capsule.execute('translate.panel.show')).rejects.toThrow('is not available from sender "capsule"');
  });

  it('translate.panel.submit before the body is mounted translates with origin manual', async () => {
    const { translation, store, sent } = await windows({ visible: true, focused: true, pinned: false, record: { label: 'translation', version: 1, intent: 'show' } });
    store.getState().setInput('text');
    await translation.execute('translate.panel.submit', { forceRefresh: true });
    expect(sent(ENGINE_TRANSLATE)).toEqual([expect.objectContaining({ forceRefresh: true, translationOrigin: 'manual' })]);
  });
});

/** The expanded-session bookkeeping of main over a window's channel. */
const miniSessionsOf = (channel: HostMiniPanelChannel) => ({
  markExpanded: (id: string) => channel.markExpanded(id),
  unmarkExpanded: (id: string) => channel.unmarkExpanded(id),
  getExpandedSnapshot: (id: string) => channel.expandedSnapshot(id),
});

/** A streaming translation session of a window's store with its first chunk (revision 2); its id. */
function startStreaming(store: PanelSessionStore): string {
  const { sessionId } = store.create('app:translation/translate-to-mini', {
    target: 'mini',
    mode: 'streaming',
    input: { text: 'hello', targetLang: 'de' },
    sourceMeta: { sourceId: 'deepl', label: 'DeepL' },
    rerunPlan: null,
    openPolicy: 'eager',
    abortPolicy: 'abort-on-close',
  });
  store.apply(sessionId, { status: 'streaming', results: [{ type: 'text', text: 'Hal' }] });
  return sessionId;
}

describe('translate.panel.showMiniLiveSession', () => {
  const session = { sessionId: 'S1', revision: 3, status: 'streaming', input: { text: 'hello', targetLang: 'de' } };

  it('follows the expanded session and applies its newest snapshot', async () => {
    const { capsule, store } = await windows({ visible: true, focused: true, pinned: false, record: { label: 'translation', version: 1, intent: 'show' } });
    await capsule.execute('translate.panel.showMiniLiveSession', { session, followMiniSessionUpdates: true });
    expect(sessions.expanded.has('S1')).toBe(true);
    expect(store.getState()).toMatchObject({ inputText: 'advanced', correlationId: 'S1', liveMiniSessionRevision: 7 });
  });

  it('later updates of a session of the main window reach the mini panel and the expanded panel', async () => {
    const mini: unknown[] = [];
    let mainBus!: CommandBus;
    const panelSessions = new PanelSessionStore();
    const channel = new HostMiniPanelChannel(
      {
        emit: async (_event, view) => void mini.push(view),
        listen: async () => () => {},
        execute: (id, args) => mainBus.execute(id, args),
      },
      () => panelSessions.getActive(),
    );
    panelSessions.setChannel(channel);
    const { main, capsule, store } = await windows(
      { visible: true, focused: true, pinned: false, record: { label: 'translation', version: 1, intent: 'show' } },
      { miniSessions: () => miniSessionsOf(channel) },
    );
    mainBus = main;
    const sessionId = startStreaming(panelSessions);
    const expanded = { ...panelSessions.getActive()!, target: 'translation-panel', revision: 1 };
    await capsule.execute('translate.panel.showMiniLiveSession', { session: expanded, followMiniSessionUpdates: true });
    // The newest state was applied, not the older one the light window sent.
    expect(store.getState()).toMatchObject({ inputText: 'hello', correlationId: sessionId, liveMiniSessionRevision: 2, isTranslating: true });

    panelSessions.complete(sessionId, [{ type: 'text', text: 'Hallo' }]);
    await vi.waitFor(() => expect(store.getState()).toMatchObject({ liveMiniSessionRevision: 3, isTranslating: false }));
    expect(store.getState().sources).toEqual({ deepl: { status: 'done', results: [{ type: 'text', text: 'Hallo' }], failure: null } });
    expect(mini).toEqual([expect.objectContaining({ revision: 2, target: 'mini' }), expect.objectContaining({ revision: 3, status: 'done', target: 'mini' })]);
    expect(channel.expandedSnapshot(sessionId)).toBeNull();
  });

  /** A session run by the light window (a capsule button), and main's side that alone may apply it to the panel. */
  async function lightWindowSession(panel: PanelWindowState) {
    let mainBus!: CommandBus;
    let capsuleBus!: CommandBus;
    const mainChannel = new HostMiniPanelChannel(
      { emit: async () => {}, listen: async () => () => {}, execute: (id, args) => mainBus.execute(id, args) },
      () => null,
    );
    const lightSessions = new PanelSessionStore();
    const lightChannel = new HostMiniPanelChannel(
      { emit: async () => {}, listen: async () => () => {}, execute: (id, args) => capsuleBus.execute(id, args) },
      () => lightSessions.getActive(),
      () => 'forward-to-main',
    );
    lightSessions.setChannel(lightChannel);
    const opened = await windows(panel, { miniSessions: () => miniSessionsOf(mainChannel) });
    mainBus = opened.main;
    capsuleBus = opened.capsule;
    registerCommandGroup(opened.main, 'panelSession', panelSessionGroup());
    provideCommandServices({ panelSession: { forwardUpdate: (view: unknown) => mainChannel.forwarded(view) } });
    const sessionId = startStreaming(lightSessions);
    /** What "Open in Translation Panel" of the light window's mini panel does for its running session. */
    const expand = async () => {
      lightChannel.markExpanded(sessionId);
      await capsuleBus.execute('translate.panel.showMiniLiveSession', { session: { ...lightSessions.getActive()!, target: 'translation-panel' }, followMiniSessionUpdates: true });
    };
    return { ...opened, lightSessions, sessionId, expand, mainChannel };
  }

  const shownPanel = (): PanelWindowState => ({ visible: true, focused: true, pinned: false, record: { label: 'translation', version: 1, intent: 'show' } });

  it('a session of the light window expanded while streaming shows its later chunks and its final state', async () => {
    const { lightSessions, sessionId, expand, store, capsule } = await lightWindowSession(shownPanel());
    await expand();
    expect(store.getState()).toMatchObject({ inputText: 'hello', correlationId: sessionId, liveMiniSessionRevision: 2, isTranslating: true });

    lightSessions.apply(sessionId, { results: [{ type: 'text', text: 'Hallo' }] });
    await vi.waitFor(() => expect(store.getState().liveMiniSessionRevision).toBe(3));
    expect(store.getState().sources.deepl).toMatchObject({ results: [{ type: 'text', text: 'Hallo' }] });

    // An older state arriving late changes nothing.
    const stale = { ...lightSessions.getActive()!, revision: 2, results: [{ type: 'text', text: 'Hal' }] };
    await expect(capsule.execute('panelSession.forwardMiniUpdate', stale)).resolves.toBe(false);
    expect(store.getState().sources.deepl).toMatchObject({ results: [{ type: 'text', text: 'Hallo' }] });

    lightSessions.complete(sessionId, [{ type: 'text', text: 'Hallo Welt' }]);
    await vi.waitFor(() => expect(store.getState()).toMatchObject({ liveMiniSessionRevision: 4, isTranslating: false }));
    expect(store.getState().sources).toEqual({ deepl: { status: 'done', results: [{ type: 'text', text: 'Hallo Welt' }], failure: null } });

    // After the end nothing more reaches the panel.
    lightSessions.applyRevision({ sessionId, target: 'mini', revision: 9, input: { text: 'later' }, rerunPlan: null });
    await expect(capsule.execute('panelSession.forwardMiniUpdate', { ...lightSessions.getActive()!, revision: 10 })).resolves.toBe(false);
    expect(store.getState()).toMatchObject({ inputText: 'hello', liveMiniSessionRevision: 4 });
  });

  it('the later chunks of a light-window session do not reach a panel that is not shown', async () => {
    const { lightSessions, sessionId, expand, store, mainChannel } = await lightWindowSession({ visible: false, focused: false, pinned: false, record: { label: 'translation', version: 1, intent: 'hide' } });
    await expand();
    expect(mainChannel.expandedSnapshot(sessionId)).toBeNull();
    const forwarded = vi.spyOn(mainChannel, 'forwarded');
    lightSessions.apply(sessionId, { results: [{ type: 'text', text: 'Hallo' }] });
    lightSessions.complete(sessionId, [{ type: 'text', text: 'Hallo Welt' }]);
    await vi.waitFor(() => expect(forwarded).toHaveBeenCalledTimes(2));
    await Promise.all(forwarded.mock.results.map((r) => r.value));
    expect(store.getState()).toMatchObject({ inputText: '', liveMiniSessionRevision: 0 });
  });

  it('once the user translates something else in the panel, the session\'s later chunks leave it alone', async () => {
    const { lightSessions, sessionId, expand, store, mainChannel } = await lightWindowSession(shownPanel());
    await expand();
    store.getState().setInput('something else');
    store.getState().requestTranslate({ translationOrigin: 'manual' });
    const ownRun = store.getState().correlationId;
    expect(ownRun).not.toBe(sessionId);
    const forwarded = vi.spyOn(mainChannel, 'forwarded');
    lightSessions.complete(sessionId, [{ type: 'text', text: 'Hallo Welt' }]);
    await vi.waitFor(() => expect(forwarded).toHaveBeenCalledTimes(1));
    await forwarded.mock.results[0].value;
    expect(store.getState()).toMatchObject({ inputText: 'something else', correlationId: ownRun, liveMiniSessionRevision: 2 });
  });

  it('only the light window may forward session states to main', async () => {
    const { translation, lightSessions } = await lightWindowSession(shownPanel());
    await expect(translation.execute('panelSession.forwardMiniUpdate', lightSessions.getActive())).rejects.toThrow('is not available from sender "translation"');
  });

  it('stops following when the panel is not where the user sees it', async () => {
    const { capsule, store } = await windows({ visible: false, focused: false, pinned: false, record: { label: 'translation', version: 1, intent: 'hide' } });
    await capsule.execute('translate.panel.showMiniLiveSession', { session, followMiniSessionUpdates: true });
    expect(sessions.expanded.has('S1')).toBe(false);
    expect(store.getState().inputText).toBe('');
  });
});

describe('show routine and readiness wait', () => {
  function routinesWith(showWindow: () => Promise<WindowLifecycleRecord | null>) {
    const events: string[] = [];
    let ready!: { resolve: () => void; reject: (error: Error) => void };
    const routines = new PanelShowRoutines({
      placement: { showWindow: vi.fn(showWindow) } as unknown as WindowPlacement,
      emitTo: async (_target, event) => void events.push(event),
      execute: async (id) => void events.push(id),
      waitForPanel: () => {
        events.push('probe');
        return new Promise<void>((resolve, reject) => (ready = { resolve, reject }));
      },
    });
    vi.spyOn(routines, 'applyCheck').mockResolvedValue(true);
    return { routines, events, ready: () => ready };
  }

  it('probes the panel page while the window is being placed, and applies only once both are done', async () => {
    let placed!: (record: WindowLifecycleRecord | null) => void;
    const { routines, events, ready } = routinesWith(() => new Promise((resolve) => (placed = resolve)));
    const done = routines.showThenApply('translate.panel.applyTranslateText', {});
    expect(events).toEqual(['translation:show', 'probe']);
    placed(null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(routines.applyCheck).not.toHaveBeenCalled();
    ready().resolve();
    await done;
    expect(events).toEqual(['translation:show', 'probe', 'translate.panel.applyTranslateText']);
  });

  it('a show that fails ends the command with its error and applies nothing, the probe failing too', async () => {
    const { routines, events, ready } = routinesWith(async () => {
      throw new Error('no window');
    });
    const outcome = routines.showThenApply('translate.panel.applyTranslateText', {}).catch((error: Error) => error.message);
    ready().reject(new Error('Translation command bus not ready after 5s'));
    expect(await outcome).toBe('no window');
    expect(events).toEqual(['translation:show', 'probe']);
  });
});
