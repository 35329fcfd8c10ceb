// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StreamSnapshot } from '../../translation-engine/types';
import type { TranslationStoreDeps } from './deps';
import { setupTranslationEvents } from './events';
import { createTranslationStore, type TranslationStore } from './translationStore';

type Handler = (event: { payload: unknown }) => void;

function harness(answer: (id: string, args: Record<string, unknown>) => unknown = () => null) {
  const handlers = new Map<string, Set<Handler>>();
  const calls: Array<{ id: string; args: Record<string, unknown> }> = [];
  const settings = new Map<string, unknown>([['translation.defaultTargetLang', 'de']]);
  const settingListeners = new Map<string, Set<(v: unknown) => void>>();
  let ids = 0;
  const notices: string[] = [];
  const deps: TranslationStoreDeps = {
    bus: {
      execute: async (id, args) => {
        calls.push({ id, args: args as Record<string, unknown> });
        const value = answer(id, args as Record<string, unknown>);
        if (value instanceof Error) throw value;
        return value;
      },
    },
    listen: async (event, handler) => {
      const set = handlers.get(event) ?? new Set();
      set.add(handler as Handler);
      handlers.set(event, set);
      return () => set.delete(handler as Handler);
    },
    settings: {
      get: (key) => settings.get(key),
      set: async (key, value) => {
        settings.set(key, value);
        for (const l of settingListeners.get(key) ?? []) l(value);
      },
      subscribe: (key, listener) => {
        const set = settingListeners.get(key) ?? new Set();
        set.add(listener);
        settingListeners.set(key, set);
        return () => set.delete(listener);
      },
    },
    notifyError: (message) => notices.push(message),
    text: (key) => key,
    newId: () => `cid-${++ids}`,
    drainDefaultSetWrites: async () => {},
    resolveTargets: async () => ({ capabilityInstanceRefKeys: ['ref-a'], providerRefs: ['ref-a'], selectedProviders: [], skipped: [] }),
  };
  const fire = (event: string, payload: unknown) => {
    for (const h of handlers.get(event) ?? []) h({ payload });
  };
  return { deps, calls, fire, settings, notices };
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

const snapshot = (over: Partial<StreamSnapshot> = {}): StreamSnapshot => ({
  correlationId: 'cid-1',
  text: 'hello',
  sourceLang: null,
  targetLang: 'de',
  sourceIds: ['a'],
  sourceMeta: [],
  skipped: [],
  filtered: [],
  cacheHitIds: [],
  revision: 4,
  terminal: false,
  sources: { a: { status: 'loading', results: [{ type: 'text', text: 'Hal' }], failure: null } },
  ...over,
});

describe('translation panel store', () => {
  let store: TranslationStore;
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('starts a request with a new id and the input; a blank input cancels it and empties the results', async () => {
    const h = harness();
    store = createTranslationStore(h.deps);
    expect(store.getState().targetLang).toBe('de');
    store.getState().setInput('hello');
    store.getState().requestTranslate({ trigger: 'keyboard', strategy: 'all' });
    expect(h.calls[0]).toEqual({
      id: 'translate.engine.translateText',
      args: { text: 'hello', sourceLang: null, targetLang: 'de', correlationId: 'cid-1', forceRefresh: false, trigger: 'keyboard', strategy: 'all' },
    });
    store.setState({ sources: { a: { status: 'loading', results: [], failure: null } } });
    store.getState().setInput('  ');
    expect(h.calls[1]).toEqual({ id: 'translate.engine.cancel', args: { correlationId: 'cid-1' } });
    expect(store.getState()).toMatchObject({ sources: {}, isTranslating: false });
  });

  it('takes the languages the settings hold once its events are set up, though it was made before they were read', async () => {
    const h = harness();
    h.settings.clear();
    store = createTranslationStore(h.deps);
    expect(store.getState()).toMatchObject({ sourceLang: null, targetLang: 'en' });
    // The settings are read after the page's modules have loaded; nothing changes them afterwards.
    h.settings.set('translation.sourceLang', 'en');
    h.settings.set('translation.defaultTargetLang', 'es');
    await setupTranslationEvents(store, h.deps);
    expect(store.getState()).toMatchObject({ sourceLang: 'en', targetLang: 'es' });
    store.getState().setInput('The house is red.');
    store.getState().requestTranslate({ translationOrigin: 'clipboard' });
    expect(h.calls.at(-1)).toMatchObject({ id: 'translate.engine.translateText', args: { sourceLang: 'en', targetLang: 'es' } });
  });

  it('fetches the snapshot on a skipped revision, once, and drops what it already holds', async () => {
    let resolveFetch: (s: StreamSnapshot) => void = () => {};
    const h = harness((id) => (id === 'translate.engine.getStreamSnapshot' ? new Promise((r) => (resolveFetch = r)) : null));
    store = createTranslationStore(h.deps);
    await setupTranslationEvents(store, h.deps);
    store.getState().setInput('hello');
    store.getState().requestTranslate();
    h.fire('translate:init', { correlationId: 'cid-1', streamRevision: 2, text: 'hello', sourceLang: null, targetLang: 'de', sourceIds: ['a'], sourceMeta: [], skipped: [], filtered: [], cacheHitIds: [], skipUpdatePanel: false });
    h.fire('translate:status', { correlationId: 'cid-1', streamRevision: 3, sourceId: 'a', status: 'loading' });
    await settle();
    expect(h.calls.filter((c) => c.id === 'translate.engine.getStreamSnapshot')).toHaveLength(1);
    resolveFetch(snapshot());
    await settle();
    expect(store.getState()).toMatchObject({ translationStreamRevision: 4, sources: { a: { results: [{ type: 'text', text: 'Hal' }] } } });
    h.fire('translate:result', { correlationId: 'cid-1', streamRevision: 4, sourceId: 'a', result: { type: 'text', text: 'old' }, fromHistory: false });
    h.fire('translate:result', { correlationId: 'cid-1', streamRevision: 5, sourceId: 'a', result: { type: 'text', text: 'Hallo' }, fromHistory: false });
    h.fire('translate:done', { correlationId: 'cid-1', streamRevision: 6 });
    expect(store.getState()).toMatchObject({ isTranslating: false, translationStreamRevision: 6, sources: { a: { results: [{ type: 'text', text: 'Hallo' }] } } });
  });

  it('ignores another id’s init that skips the panel, takes one that does not', async () => {
    const h = harness();
    store = createTranslationStore(h.deps);
    await setupTranslationEvents(store, h.deps);
    const init = { correlationId: 'other', streamRevision: 2, text: 'x', sourceLang: 'en', targetLang: 'fr', sourceIds: ['a', 'b'], sourceMeta: [], filtered: [], cacheHitIds: ['b'] };
    h.fire('translate:init', { ...init, skipped: [], skipUpdatePanel: true });
    expect(store.getState().correlationId).toBeNull();
    h.fire('translate:init', {
      ...init,
      skipped: [{ id: 'svc#1', reason: 'Extension not active', capabilityInstanceRefKeys: ['r1'] }, { id: 'r2', reason: 'missing-config' }],
      skipUpdatePanel: false,
    });
    expect(store.getState()).toMatchObject({
      correlationId: 'other',
      inputText: 'x',
      targetLang: 'fr',
      sources: {
        a: { status: 'loading' },
        b: { status: 'idle', fromHistory: true },
        r1: { status: 'loading' },
        r2: { status: 'error', failure: { message: 'missing-config' } },
      },
      pendingActivationCapabilityRefKeys: { 'svc#1': ['r1'] },
    });
    h.fire('extension:instance-error', { instanceId: 'svc#1', error: { message: 'failed to start' } });
    expect(store.getState().sources.r1).toMatchObject({ status: 'error', failure: { message: 'failed to start' } });
  });

  it('word lookup keeps the sentence results and dismissing restores them without a request', async () => {
    const h = harness();
    store = createTranslationStore(h.deps);
    store.getState().setInput('a whole sentence');
    store.setState({ sources: { a: { status: 'done', results: [{ type: 'text', text: 'satz' }], failure: null } } });
    store.getState().activateWordLookup('a whole sentence', 'whole');
    expect(h.calls.at(-1)).toMatchObject({ id: 'translate.engine.lookupWords', args: { words: ['whole'], context: 'a whole sentence' } });
    expect(store.getState()).toMatchObject({ inputText: 'whole', inputContext: 'a whole sentence', activeWords: ['whole'] });
    const before = h.calls.length;
    store.getState().dismissWord();
    expect(h.calls.slice(before).map((c) => c.id)).toEqual(['translate.engine.cancel']);
    expect(store.getState().sources).toEqual({ a: { status: 'done', results: [{ type: 'text', text: 'satz' }], failure: null } });
  });

  it('manage-mode exit with changes runs the resolved services with default routing off', async () => {
    const h = harness();
    store = createTranslationStore(h.deps);
    store.getState().setInput('hello');
    store.getState().enterManageMode();
    store.getState().requestTranslate();
    expect(h.calls.some((c) => c.id === 'translate.engine.translateText')).toBe(false);
    store.getState().markManageDirty();
    await store.getState().exitManageMode();
    expect(h.calls.at(-1)).toMatchObject({
      id: 'translate.engine.translateText',
      args: { capabilityInstanceRefKeys: ['ref-a'], skipDefaultRouting: true, translationOrigin: 'manual' },
    });
  });

  it('a live mini session older than the mirrored one changes nothing', () => {
    const h = harness();
    store = createTranslationStore(h.deps);
    const session = {
      sessionId: 's1',
      revision: 3,
      status: 'streaming',
      input: { text: 'hi', sourceLang: 'en', targetLang: 'de' },
      sourceMeta: { sourceId: 'm', label: 'Mini' },
      results: [{ type: 'text', text: 'hallo' }],
      rerunPlan: { kind: 'translation' as const, sourceIds: ['m', 'n'] },
    };
    store.getState().showLiveMiniSession({ session, liveCorrelationId: 'live' });
    expect(store.getState()).toMatchObject({ correlationId: 'live', isTranslating: true, sources: { m: { results: [{ text: 'hallo' }] }, n: { results: [] } } });
    store.getState().showLiveMiniSession({ session: { ...session, revision: 2, input: { text: 'changed' } }, liveCorrelationId: 'live' });
    expect(store.getState().inputText).toBe('hi');
    expect(store.getState().staticSourceConfigs.map((c) => c.name)).toEqual(['Mini', 'n']);
  });
});
