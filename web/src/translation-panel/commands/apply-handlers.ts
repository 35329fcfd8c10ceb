// The translation window's side of the panel commands: what each apply
// command does to the panel state store.
import { invoke } from '../../host';
import { normalizeResultItems } from '../../translation-engine/resultItems';
import { panelStore, type ResultSession, type TranslateRequestOptions } from '../panel-store';
import { cardPaintStamps } from '../results/paint-stamps';
import { setPendingRestoreAction } from '../window/pending-restore';
import { translationWindowMachine } from '../window/translation-window-machine';

type Args = Record<string, unknown>;

const asArgs = (value: unknown): Args => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Args) : {});
const str = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

type SubmitHandler = (options: { forceRefresh?: boolean }) => void;
let submitHandler: SubmitHandler | null = null;

/** The panel body registers its manual translate while it is mounted. */
export function registerSubmitHandler(handler: SubmitHandler | null): () => void {
  submitHandler = handler;
  return () => {
    if (submitHandler === handler) submitHandler = null;
  };
}

export function getState() {
  const s = panelStore().getState();
  return {
    inputText: s.inputText,
    sourceLang: s.sourceLang,
    targetLang: s.targetLang,
    isTranslating: s.isTranslating,
    sources: s.sources,
    // When each card of this run first painted its text (wall clock, ms), for timing from another window.
    paintStamps: cardPaintStamps.of(s.correlationId),
  };
}

export async function debugState() {
  const s = panelStore().getState();
  const pinned = await invoke<boolean>('get_translation_pinned').catch(() => null);
  return {
    machine: translationWindowMachine.current,
    pinned,
    inputText: s.inputText,
    isTranslating: s.isTranslating,
    sourceCount: Object.keys(s.sources).length,
    correlationId: s.correlationId,
  };
}

interface SourceMeta {
  sourceId?: string;
  sourceLang?: string | null;
  targetLang?: string;
  detectedLang?: string;
  provider?: string;
  label?: string;
  [key: string]: unknown;
}

/** A finished session holding the given results, as the panel shows it. */
export function buildStaticResultSession(args: Args, now = Date.now()): { session: ResultSession; sourceMeta: SourceMeta } {
  const meta = asArgs(args.resultSourceMeta) as SourceMeta;
  const hasMeta = typeof args.resultSourceMeta === 'object' && args.resultSourceMeta !== null;
  const sourceId = str(args.resultSourceId) ?? str(meta.sourceId);
  const sourceMeta: SourceMeta = { ...meta };
  delete sourceMeta.sourceId;
  if (sourceId !== undefined) sourceMeta.sourceId = sourceId;
  sourceMeta.sourceLang = 'sourceLang' in meta ? (meta.sourceLang ?? null) : (str(args.sourceLang) ?? null);
  sourceMeta.targetLang = str(meta.targetLang) ?? str(args.targetLang);
  const results = normalizeResultItems(args.results);
  const session: ResultSession & Record<string, unknown> = {
    sessionId: crypto.randomUUID(),
    target: 'translation-panel',
    mode: 'static',
    status: 'done',
    input: { text: str(args.text) ?? '', sourceLang: str(args.sourceLang) ?? null, targetLang: str(args.targetLang) },
    results,
    failure: null,
    feedback: null,
    sourceMeta: hasMeta || sourceId !== undefined ? sourceMeta : { sourceLang: sourceMeta.sourceLang, targetLang: sourceMeta.targetLang },
    rerunPlan: null,
    openPolicy: 'eager',
    abortPolicy: 'ignore-late-updates',
    revision: 1,
    createdAt: now,
    updatedAt: now,
  };
  return { session, sourceMeta };
}

const REQUEST_KEYS = ['forceRefresh', 'skipDefaultRouting', 'trigger', 'sourceProcess', 'windowTitle', 'context', 'saveToHistory', 'strategy'] as const;

export function applyTranslateText(value: unknown): void {
  const args = asArgs(value);
  const store = panelStore().getState();
  if (Array.isArray(args.results)) {
    const { session, sourceMeta } = buildStaticResultSession(args);
    const hasMeta = typeof args.resultSourceMeta === 'object' && args.resultSourceMeta !== null;
    const sourceId = str(args.resultSourceId) ?? sourceMeta.sourceId;
    const input: { session: ResultSession; sourceId?: string; sourceName?: string } = { session };
    if (sourceId !== undefined) input.sourceId = sourceId;
    if (hasMeta) {
      const name = str(sourceMeta.label) ?? str(sourceMeta.provider) ?? sourceMeta.sourceId;
      if (name !== undefined) input.sourceName = name;
    }
    store.showStaticResultSession(input);
    return;
  }
  store.setInput(str(args.text) ?? '');
  panelStore().getState().setLanguages(str(args.sourceLang) ?? null, str(args.targetLang) ?? store.targetLang, { persist: false });
  const options: TranslateRequestOptions = {};
  for (const key of REQUEST_KEYS) if (args[key] !== undefined) (options as Args)[key] = args[key];
  if (Array.isArray(args.capabilityInstanceRefKeys)) options.capabilityInstanceRefKeys = args.capabilityInstanceRefKeys as string[];
  if (args.translationOrigin !== undefined) options.translationOrigin = str(args.translationOrigin);
  if (args.reuseHistory !== undefined) options.reuseHistory = args.reuseHistory as TranslateRequestOptions['reuseHistory'];
  options.openIntent = args.openIntent === 'explicitOpen' ? 'explicitOpen' : null;
  panelStore().getState().requestTranslate(options);
}

export function applyStaticResultSession(value: unknown): void {
  const args = asArgs(value);
  const input: { session: ResultSession; sourceId?: string; sourceName?: string } = { session: args.session as ResultSession };
  if (str(args.sourceId) !== undefined) input.sourceId = str(args.sourceId);
  if (str(args.sourceName) !== undefined) input.sourceName = str(args.sourceName);
  panelStore().getState().showStaticResultSession(input);
}

export function applyMiniLiveSession(value: unknown): void {
  const args = asArgs(value);
  const session = args.session as ResultSession;
  const liveCorrelationId = str(args.liveCorrelationId) ?? session.sessionId;
  const state = panelStore().getState();
  // A later state of an expanded session counts only while the panel still shows
  // that session: once the user has moved on it must not take the panel back.
  if (args.followUp === true && (state.liveMiniSessionId !== session.sessionId || state.correlationId !== liveCorrelationId)) return;
  state.showLiveMiniSession({ session, liveCorrelationId });
}

export function applyLookupWord(value: unknown): void {
  const args = asArgs(value);
  const store = panelStore().getState();
  store.setLanguages(str(args.sourceLang) ?? null, str(args.targetLang) ?? store.targetLang, { persist: false });
  const options: { translationOrigin?: string; reuseHistory?: TranslateRequestOptions['reuseHistory'] } = {};
  if (str(args.translationOrigin) !== undefined) options.translationOrigin = str(args.translationOrigin);
  if (args.reuseHistory) options.reuseHistory = args.reuseHistory as TranslateRequestOptions['reuseHistory'];
  panelStore().getState().activateWordLookup(str(args.sentence) ?? '', str(args.word) ?? '', options);
}

export function submit(value: unknown): void {
  const args = asArgs(value);
  if (submitHandler) {
    submitHandler({ forceRefresh: args.forceRefresh === true ? true : undefined });
    return;
  }
  const store = panelStore().getState();
  if (store.isTranslating) store.requestCancel();
  panelStore().getState().requestTranslate({ forceRefresh: args.forceRefresh === true, translationOrigin: 'manual' });
}

/**
 * `history.applyRestoredEntry`: the restored result fills the panel now (the
 * window is already shown when it arrives) and again at its next show.
 */
export function applyRestoredEntry(value: unknown): void {
  const summary = asArgs(value);
  const fill = () => {
    const { session, sourceMeta } = buildStaticResultSession({
      text: summary.sourceText,
      sourceLang: summary.sourceLang,
      targetLang: summary.targetLang,
      results: summary.resultItems ?? [],
      resultSourceId: summary.capabilityInstanceRefKey ?? summary.providerRefKey,
      resultSourceMeta: { label: summary.capabilityDisplayLabel, provider: summary.providerLabel },
    });
    panelStore().getState().showStaticResultSession({
      session,
      sourceId: sourceMeta.sourceId,
      sourceName: str(sourceMeta.label) || str(sourceMeta.provider) || sourceMeta.sourceId,
    });
  };
  fill();
  setPendingRestoreAction(fill);
}
