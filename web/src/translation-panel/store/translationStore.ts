// The translation panel's state: the input, the languages, one result entry
// per source, word lookup and manage mode, and the stream it follows. Its
// actions ask the engine in the main window over the command bus; the
// stream events, activation events and two settings flow back in through
// `setupTranslationEvents`.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { createEntry, sanitizeFailure } from '../../translation-engine/resultItems';
import { checkInputLimit, notifyInputLimit, DEFAULT_SAFETY_MAX_CHARS, type LimitScope } from '../../translation-engine/limits';
import type { FilteredSource, ResultEntry, ResultItem } from '../../translation-engine/types';
import { applyDone, applyError, applyInit, applyMeta, applyResult, applySnapshot, applyStatus, admitEvent, type StreamSlice } from './streamApply';
import type { TranslationStoreDeps } from './deps';

export interface StaticSourceConfig {
  id: string;
  name: string;
  extensionId: string;
  enabled: true;
  displayMode: 'expanded';
  order: number;
  settingsDisabled: true;
}

export type ResultSessionStatus = 'pending' | 'streaming' | 'error' | string;

/** A finished or running result handed over by the mini panel or a panel command. */
export interface ResultSession {
  sessionId: string;
  revision: number;
  status: ResultSessionStatus;
  input: { text: string; sourceLang?: string | null; targetLang?: string | null };
  sourceMeta?: { sourceId?: string; label?: string; provider?: string; sourceLang?: string | null; targetLang?: string | null; detectedLang?: string | null } | null;
  results?: ResultItem[];
  failure?: { message: string; details?: string } | null;
  rerunPlan?: { kind: 'translation'; sourceIds?: string[]; switchableSources?: Array<{ sourceId: string; label?: string; provider?: string }> } | null;
}

export interface TranslateRequestOptions {
  forceRefresh?: boolean;
  context?: string | null;
  capabilityInstanceRefKeys?: string[];
  skipDefaultRouting?: boolean;
  trigger?: string;
  translationOrigin?: string;
  sourceProcess?: string;
  windowTitle?: string;
  saveToHistory?: boolean;
  reuseHistory?: boolean | 'enabled' | 'disabled' | 'global';
  strategy?: string;
  openIntent?: 'explicitOpen' | null;
}

export interface TranslationStoreState extends StreamSlice {
  inputContext: string | null;
  staticSourceConfigs: StaticSourceConfig[];
  showTokenMode: boolean;
  sentenceSources: Record<string, ResultEntry> | null;
  isManageMode: boolean;
  isApplyingManageChanges: boolean;
  manageDirty: boolean;
  liveMiniSessionId: string | null;
  liveMiniSessionRevision: number;

  setInput(text: string): void;
  setLanguages(sourceLang: string | null, targetLang: string, options?: { persist?: boolean }): void;
  setShowTokenMode(on: boolean): void;
  requestTranslate(options?: TranslateRequestOptions): void;
  requestCancel(): void;
  requestCapabilityInstanceRef(ref: string, options?: { forceRefresh?: boolean }): void;
  requestLookupWords(words: string[], options?: { translationOrigin?: string; reuseHistory?: TranslateRequestOptions['reuseHistory'] }): void;
  activateFiltered(id: string): void;
  dismissWord(): void;
  activateWordLookup(sentence: string, word: string, options?: { translationOrigin?: string; reuseHistory?: TranslateRequestOptions['reuseHistory'] }): void;
  enterManageMode(): void;
  markManageDirty(): void;
  exitManageMode(): Promise<void>;
  reset(): void;
  clearResults(): void;
  showStaticResultSession(args: { session: ResultSession; sourceId?: string; sourceName?: string }): void;
  showLiveMiniSession(args: { session: ResultSession; liveCorrelationId: string }): void;
}

export type TranslationStore = UseBoundStore<StoreApi<TranslationStoreState>>;

/** The data fields and their starting values (settings read through the deps). */
export function initialTranslationState(deps: Pick<TranslationStoreDeps, 'settings'>) {
  const sourceSetting = deps.settings.get('translation.sourceLang');
  const target = deps.settings.get('translation.defaultTargetLang');
  return {
    inputText: '',
    inputContext: null as string | null,
    sourceLang: typeof sourceSetting === 'string' && sourceSetting !== '' ? sourceSetting : null,
    targetLang: typeof target === 'string' && target !== '' ? target : 'en',
    sources: {} as Record<string, ResultEntry>,
    staticSourceConfigs: [] as StaticSourceConfig[],
    isTranslating: false,
    detectedLang: null as string | null,
    detectedBy: null as string | null,
    showTokenMode: deps.settings.get('translation.showWordMode') !== false,
    activeWords: [] as string[],
    sentenceSources: null as Record<string, ResultEntry> | null,
    targetLangJustSwitched: false,
    filteredServices: [] as FilteredSource[],
    isManageMode: false,
    isApplyingManageChanges: false,
    manageDirty: false,
    correlationId: null as string | null,
    translationStreamRevision: 0,
    pendingActivationIds: new Set<string>(),
    pendingActivationCapabilityRefKeys: {} as Record<string, string[]>,
    liveMiniSessionId: null as string | null,
    liveMiniSessionRevision: 0,
  };
}

const mapSessionStatus = (status: ResultSessionStatus): ResultEntry['status'] =>
  status === 'pending' || status === 'streaming' ? 'loading' : status === 'error' ? 'error' : 'done';

/** The source ids of a session, without duplicates; "panel-session:{id}" when it names none. */
function sessionSourceIds(session: ResultSession): string[] {
  const ids = [
    ...(session.rerunPlan?.sourceIds ?? []),
    ...(session.rerunPlan?.switchableSources ?? []).map((s) => s.sourceId),
    ...(session.sourceMeta?.sourceId ? [session.sourceMeta.sourceId] : []),
  ].filter((id): id is string => typeof id === 'string' && id !== '');
  const unique = [...new Set(ids)];
  return unique.length > 0 ? unique : [`panel-session:${session.sessionId}`];
}

function sessionSourceName(session: ResultSession, id: string): string {
  if (id === session.sourceMeta?.sourceId) return session.sourceMeta.label || session.sourceMeta.provider || id;
  const switchable = session.rerunPlan?.switchableSources?.find((s) => s.sourceId === id);
  return switchable?.label || switchable?.provider || id;
}

function sessionEntry(session: ResultSession, withResults: boolean): ResultEntry {
  const entry = createEntry(mapSessionStatus(session.status));
  if (!withResults) return entry;
  return { ...entry, results: [...(session.results ?? [])], failure: session.failure ? sanitizeFailure(session.failure) : null };
}

const staticConfig = (id: string, name: string, order: number): StaticSourceConfig => ({
  id,
  name,
  extensionId: '',
  enabled: true,
  displayMode: 'expanded',
  order,
  settingsDisabled: true,
});

export function createTranslationStore(deps: TranslationStoreDeps): TranslationStore {
  const store: TranslationStore = create<TranslationStoreState>((set, get) => {
    const busy = () => get().isManageMode || get().isApplyingManageChanges;
    const safetyLimit = () => deps.settings.get('translation.safetyMaxChars') ?? DEFAULT_SAFETY_MAX_CHARS;
    const withinLimit = (text: string, scope: LimitScope) => {
      const check = checkInputLimit({ text, maxChars: safetyLimit(), kind: 'safety', scope });
      if (!check.allowed) notifyInputLimit(check);
      return check.allowed;
    };
    const cancelId = (correlationId: string | null) => {
      if (!correlationId) return;
      deps.bus.execute('translate.engine.cancel', { correlationId }).catch((error) => console.error('[translate.engine.cancel]', error));
    };
    const clearedLookup = { activeWords: [] as string[], sentenceSources: null };
    const clearedActivations = () => ({ pendingActivationIds: new Set<string>(), pendingActivationCapabilityRefKeys: {} });

    const requestTranslate = (options: TranslateRequestOptions = {}) => {
      const state = get();
      if (busy() || state.inputText.trim() === '' || !withinLimit(state.inputText, 'active-input')) return;
      const correlationId = deps.newId();
      set({ correlationId, translationStreamRevision: 0, staticSourceConfigs: [], isTranslating: true, ...clearedActivations() });
      const context = options.context !== undefined ? options.context : state.inputContext;
      const args: Record<string, unknown> = {
        text: state.inputText,
        sourceLang: state.sourceLang,
        targetLang: state.targetLang,
        correlationId,
        forceRefresh: options.forceRefresh ?? false,
      };
      if (context !== null && context !== undefined) args.context = context;
      for (const key of [
        'capabilityInstanceRefKeys', 'skipDefaultRouting', 'trigger', 'translationOrigin', 'sourceProcess', 'windowTitle',
        'saveToHistory', 'reuseHistory', 'strategy', 'openIntent',
      ] as const) {
        if (options[key] !== undefined) args[key] = options[key];
      }
      deps.bus.execute('translate.engine.translateText', args).catch((error) => console.warn('[translate.engine.translateText]', error));
    };

    const requestCapabilityInstanceRef = (ref: string, options: { forceRefresh?: boolean } = {}) => {
      const state = get();
      if (busy() || state.inputText.trim() === '' || !withinLimit(state.inputText, 'active-input')) return;
      let correlationId = state.correlationId;
      if (!correlationId) {
        correlationId = deps.newId();
        set({ correlationId, translationStreamRevision: 0 });
      }
      deps.bus
        .execute('translate.engine.translateProviderRef', {
          providerRef: ref,
          text: state.inputText,
          sourceLang: state.sourceLang ?? state.detectedLang,
          targetLang: state.targetLang,
          correlationId,
          forceRefresh: options.forceRefresh ?? false,
        })
        .catch((error) => {
          console.error('[translate.engine.translateProviderRef]', error);
          if (get().correlationId === correlationId) {
            deps.notifyError(deps.text('translation.translateFailed'), { dedupeKey: 'translate-single-error' });
          }
        });
    };

    const requestLookupWords: TranslationStoreState['requestLookupWords'] = (words, options = {}) => {
      const state = get();
      if (busy()) return;
      const kept = state.sentenceSources ?? (state.activeWords.length === 0 ? state.sources : null);
      const context = state.inputContext ?? state.inputText;
      if (!withinLimit(words.join('\n'), 'lookup-input') || !withinLimit(context, 'lookup-context')) return;
      const correlationId = deps.newId();
      set({ correlationId, translationStreamRevision: 0, activeWords: [...words], sentenceSources: kept, isTranslating: true });
      deps.bus
        .execute('translate.engine.lookupWords', {
          words,
          sourceLang: state.sourceLang,
          targetLang: state.targetLang,
          correlationId,
          context,
          ...(options.translationOrigin !== undefined ? { translationOrigin: options.translationOrigin } : {}),
          ...(options.reuseHistory !== undefined ? { reuseHistory: options.reuseHistory } : {}),
        })
        .catch((error) => {
          console.error('[translate.engine.lookupWords]', error);
          if (get().correlationId !== correlationId) return;
          deps.notifyError(deps.text('translation.lookupFailed'), { dedupeKey: 'translate-lookup-error' });
          set({ isTranslating: false, ...clearedLookup });
        });
    };

    const setInput = (text: string) => {
      set({ inputText: text, detectedLang: null, detectedBy: null, inputContext: null });
      if (text.trim() !== '') return;
      cancelId(get().correlationId);
      set({ isTranslating: false, sources: {}, staticSourceConfigs: [], filteredServices: [], ...clearedLookup });
    };

    const takeSession = (session: ResultSession) => {
      const target = session.sourceMeta?.targetLang || session.input.targetLang || get().targetLang;
      const source = session.sourceMeta?.sourceLang ?? session.input.sourceLang ?? null;
      return {
        inputText: session.input.text,
        sourceLang: source,
        targetLang: target,
        detectedLang: session.sourceMeta?.detectedLang ?? null,
        detectedBy: session.sourceMeta?.provider ?? null,
        filteredServices: [],
        ...clearedLookup,
        ...clearedActivations(),
      };
    };

    return {
      ...initialTranslationState(deps),

      setInput,

      setLanguages(sourceLang, targetLang, options = {}) {
        set({
          sourceLang,
          targetLang,
          targetLangJustSwitched: false,
          ...(sourceLang === null ? {} : { detectedLang: null, detectedBy: null }),
        });
        if (options.persist === false) return;
        void deps.settings.set('translation.sourceLang', sourceLang).catch((e) => console.warn('[translation] save source language failed:', e));
        void deps.settings.set('translation.defaultTargetLang', targetLang).catch((e) => console.warn('[translation] save target language failed:', e));
      },

      setShowTokenMode(on) {
        set({ showTokenMode: on });
        void deps.settings.set('translation.showWordMode', on).catch((e) => console.warn('[translation] save word mode failed:', e));
        if (on) return;
        void deps.settings.set('translation.wordMode', false).catch((e) => console.warn('[translation] save word mode failed:', e));
        get().dismissWord();
      },

      requestTranslate,

      requestCancel() {
        cancelId(get().correlationId);
        set({ isTranslating: false });
      },

      requestCapabilityInstanceRef,
      requestLookupWords,

      activateFiltered(id) {
        if (busy()) return;
        set((s) => ({ filteredServices: s.filteredServices.filter((f) => f.id !== id) }));
        requestCapabilityInstanceRef(id);
      },

      dismissWord() {
        const state = get();
        if (busy()) return;
        const wasActive = state.activeWords.length > 0;
        if (wasActive && state.correlationId) cancelId(state.correlationId);
        const kept = state.sentenceSources;
        set({ ...clearedLookup, isTranslating: false });
        if (kept && Object.keys(kept).length > 0) {
          set({ sources: kept });
        } else if (wasActive) {
          if (state.inputContext) set({ inputText: state.inputContext, inputContext: null });
          requestTranslate({ translationOrigin: 'cursor_lookup' });
        }
      },

      activateWordLookup(sentence, word, options = {}) {
        if (busy() || !withinLimit(sentence, 'lookup-context')) return;
        setInput(word);
        set({ inputContext: sentence, showTokenMode: true });
        requestLookupWords([word], options);
      },

      enterManageMode() {
        cancelId(get().correlationId);
        set({ isTranslating: false, isManageMode: true, isApplyingManageChanges: false, manageDirty: false });
      },

      markManageDirty() {
        set({ manageDirty: true });
      },

      async exitManageMode() {
        const state = get();
        if (!state.manageDirty || state.inputText.trim() === '') {
          set({ isManageMode: false, manageDirty: false, isApplyingManageChanges: false });
          return;
        }
        set({ isApplyingManageChanges: true });
        let refs: string[] = [];
        try {
          await deps.drainDefaultSetWrites();
          refs = (await deps.resolveTargets()).capabilityInstanceRefKeys;
        } catch (error) {
          console.warn('[translation.manage] resolve changed capability refs failed:', error);
        }
        const stillManaging = get().isManageMode;
        set({ isManageMode: false, isApplyingManageChanges: false, manageDirty: false });
        if (!stillManaging) return;
        requestTranslate({ capabilityInstanceRefKeys: refs, skipDefaultRouting: true, translationOrigin: 'manual' });
      },

      reset() {
        cancelId(get().correlationId);
        set({ ...initialTranslationState(deps) });
      },

      clearResults() {
        cancelId(get().correlationId);
        set({
          sources: {},
          staticSourceConfigs: [],
          correlationId: null,
          isTranslating: false,
          filteredServices: [],
          ...clearedLookup,
          detectedLang: null,
          detectedBy: null,
          targetLangJustSwitched: false,
          translationStreamRevision: 0,
          ...clearedActivations(),
        });
      },

      showStaticResultSession({ session, sourceId, sourceName }) {
        const id = sourceId ?? `panel-session:${session.sessionId}`;
        const name = sourceName ?? (session.sourceMeta?.label || 'Result');
        set({
          ...takeSession(session),
          sources: { [id]: sessionEntry(session, true) },
          staticSourceConfigs: [staticConfig(id, name, -1)],
          isTranslating: mapSessionStatus(session.status) === 'loading',
          correlationId: session.sessionId,
        });
      },

      showLiveMiniSession({ session, liveCorrelationId }) {
        const state = get();
        if (state.liveMiniSessionId === session.sessionId && session.revision <= state.liveMiniSessionRevision) return;
        const ids = sessionSourceIds(session);
        const carrier = ids.includes(session.sourceMeta?.sourceId ?? '') ? session.sourceMeta?.sourceId : ids[0];
        const finished = mapSessionStatus(session.status) !== 'loading';
        const carries = (session.results?.length ?? 0) > 0 || !!session.failure || finished;
        const sources: Record<string, ResultEntry> = {};
        for (const id of ids) sources[id] = sessionEntry(session, carries && id === carrier);
        set({
          ...takeSession(session),
          sources,
          staticSourceConfigs: ids.map((id, order) => staticConfig(id, sessionSourceName(session, id), order)),
          isTranslating: session.status === 'pending' || session.status === 'streaming',
          correlationId: liveCorrelationId,
          liveMiniSessionId: session.sessionId,
          liveMiniSessionRevision: session.revision,
        });
      },
    };
  });
  return store;
}

/** Applies one stream event by the stream's rules; a skipped revision fetches the snapshot instead. */
export function applyStreamEvent(
  store: TranslationStore,
  event: string,
  payload: { correlationId: string; streamRevision?: number },
  fetchSnapshot: (correlationId: string, revision: number) => void,
): void {
  const state = store.getState();
  const admission = admitEvent(state, payload);
  if (admission === 'drop') return;
  if (admission === 'gap') {
    fetchSnapshot(payload.correlationId, payload.streamRevision ?? 0);
    return;
  }
  if (event === 'translate:init') {
    const next = applyInit(state, payload as never);
    if (next) store.setState(next);
    return;
  }
  if (payload.correlationId !== state.correlationId) return;
  const apply = { 'translate:result': applyResult, 'translate:status': applyStatus, 'translate:error': applyError, 'translate:meta': applyMeta, 'translate:done': applyDone }[event];
  if (apply) store.setState(apply(state, payload as never));
}

export { applySnapshot };
