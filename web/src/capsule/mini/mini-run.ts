// The translation run the mini panel follows: its own retranslation and
// source switches run the engine directly, and the panel takes the engine's
// stream events of that run (catching up through the stream snapshot when
// it missed one) into a per-run source cache and the shown source.
import { commandBus } from '../../command-bus';
import { applyFailure, createEntry, hasUsableResults, mergeResultItem, sanitizeFailure } from '../../translation-engine/resultItems';
import { lightClean } from '../../translation-engine/textCleanup';
import {
  EXTENSION_NOT_ACTIVE,
  STREAM_EVENTS,
  type FailureRecord,
  type ResultEntry,
  type SkippedSource,
  type SourceMeta,
  type StreamSnapshot,
  type TranslateErrorPayload,
  type TranslateInitPayload,
  type TranslateResultPayload,
  type TranslateStatusPayload,
} from '../../translation-engine/types';
import { createSharedSnapshotPull } from '../../translation-panel/store/snapshot-pull';
import { admitEvent } from '../../translation-panel/store/streamApply';
import { miniStore, type MiniFallbackEntry, type MiniPanelState } from './mini-store';

/** What each source of the followed run has produced so far. */
export class MiniSourceCache {
  private entries = new Map<string, ResultEntry>();

  init(ids: readonly string[]): void {
    this.entries = new Map(ids.map((id) => [id, createEntry('loading')]));
  }

  get(id: string): ResultEntry | undefined {
    return this.entries.get(id);
  }

  ids(): string[] {
    return [...this.entries.keys()];
  }

  setStatus(id: string, status: ResultEntry['status']): ResultEntry {
    const entry = this.entries.get(id) ?? createEntry(status);
    const next = status === 'loading' ? { ...entry, status, results: [], failure: null } : { ...entry, status };
    this.entries.set(id, next);
    return next;
  }

  upsertResult(id: string, item: TranslateResultPayload['result']): ResultEntry {
    const next = mergeResultItem(this.entries.get(id) ?? createEntry('loading'), item);
    this.entries.set(id, next);
    return next;
  }

  setFailure(id: string, failure: FailureRecord): ResultEntry {
    const next = applyFailure(this.entries.get(id) ?? createEntry('loading'), failure);
    this.entries.set(id, next);
    return next;
  }

  /** Takes the sources of a stream snapshot as they stand. */
  replace(sources: Record<string, ResultEntry>): void {
    this.entries = new Map(
      Object.entries(sources).map(([id, entry]) => [id, { ...entry, results: [...entry.results], failure: entry.failure ? sanitizeFailure(entry.failure) : null }]),
    );
  }

  reset(): void {
    this.entries.clear();
  }
}

export const miniSourceCache = new MiniSourceCache();

type Patch = Partial<MiniPanelState>;

const revisionOf = (state: MiniPanelState, payload: { streamRevision?: number }) =>
  typeof payload.streamRevision === 'number' ? payload.streamRevision : state.translationStreamRevision;

/** The candidates whose service waits for its extension: skipped as `Extension not active`. */
function inactiveCandidates(candidates: readonly string[], skipped: readonly SkippedSource[]): Set<string> {
  const inactive = new Set<string>();
  for (const record of skipped) {
    if (record.reason !== EXTENSION_NOT_ACTIVE) continue;
    for (const id of candidates) if (record.id === id || record.capabilityInstanceRefKeys?.includes(id)) inactive.add(id);
  }
  return inactive;
}

const isSkipped = (id: string, skipped: readonly SkippedSource[]) => skipped.some((r) => r.id === id || r.capabilityInstanceRefKeys?.includes(id));

/** No service can serve the request: no candidates, or no sources while not every candidate merely awaits its extension. */
function noService(candidates: readonly string[], sourceIds: readonly string[], inactive: Set<string>): boolean {
  return candidates.length === 0 || (sourceIds.length === 0 && !candidates.every((id) => inactive.has(id)));
}

function labelsOf(state: MiniPanelState, metas: readonly SourceMeta[] | undefined): Patch {
  if (!metas?.length) return {};
  const names = { ...state.sourceDisplayNames };
  const icons = { ...state.sourceIcons };
  const permissions = { ...state.sourcePermissions };
  for (const meta of metas) {
    const label = meta.label || meta.name;
    if (label) names[meta.id] = label;
    if (meta.icon) icons[meta.id] = meta.icon;
    if (Array.isArray(meta.permissions)) permissions[meta.id] = meta.permissions;
  }
  return { sourceDisplayNames: names, sourceIcons: icons, sourcePermissions: permissions };
}

/** What the panel shows of a source: its status, results and failure. */
function shown(entry: ResultEntry | undefined): Patch {
  if (!entry) return { sourceStatus: 'loading', results: [], failure: null };
  return { sourceStatus: entry.status === 'idle' ? 'loading' : entry.status, results: entry.results, failure: entry.failure };
}

const withFallback = (chain: MiniFallbackEntry[], entry: MiniFallbackEntry) =>
  chain.some((e) => e.instanceId === entry.instanceId && e.reason === entry.reason) ? chain : [...chain, entry];

export function applyMiniInit(state: MiniPanelState, payload: TranslateInitPayload): Patch {
  console.debug(`[mini] translate:init received, sourceIds=${payload.sourceIds.length}`);
  const sources = new Set(payload.sourceIds);
  const filtered = new Set(payload.filtered.map((f) => f.id));
  const inactive = inactiveCandidates(state.candidateIds, payload.skipped);
  const pending = new Set(state.pendingActivationIds);
  let fallbackChain = state.fallbackChain;
  for (const id of state.candidateIds) {
    if (sources.has(id) || filtered.has(id)) continue;
    if (inactive.has(id)) pending.add(id);
    else if (!isSkipped(id, payload.skipped)) fallbackChain = withFallback(fallbackChain, { instanceId: id, reason: 'not-exist' });
  }
  for (const id of payload.sourceIds) if (!miniSourceCache.get(id)) miniSourceCache.setStatus(id, 'loading');
  const patch: Patch = { ...labelsOf(state, payload.sourceMeta), pendingActivationIds: [...pending], fallbackChain, translationStreamRevision: revisionOf(state, payload) };
  if (noService(state.candidateIds, payload.sourceIds, inactive)) Object.assign(patch, { noServiceAvailable: true, sourceStatus: 'error' });
  return patch;
}

export function applyMiniResult(state: MiniPanelState, payload: TranslateResultPayload): Patch {
  const entry = miniSourceCache.upsertResult(payload.sourceId, payload.result);
  console.debug(`[mini] result src=${payload.sourceId.slice(0, 8)} items=${entry.results.length}`);
  const patch: Patch = { translationStreamRevision: revisionOf(state, payload) };
  if (payload.sourceId === state.activeSourceId) patch.results = entry.results;
  return patch;
}

export function applyMiniStatus(state: MiniPanelState, payload: TranslateStatusPayload): Patch {
  console.debug(`[mini] status src=${payload.sourceId} status=${payload.status}`);
  const entry = miniSourceCache.setStatus(payload.sourceId, payload.status);
  const patch: Patch = { translationStreamRevision: revisionOf(state, payload) };
  if (payload.status === 'loading') return { ...patch, activeSourceId: payload.sourceId, sourceStatus: 'loading', results: entry.results, failure: null };
  if (payload.status === 'done' && (!state.selectedSourceId || state.strategy === 'fallback')) {
    return { ...patch, activeSourceId: payload.sourceId, selectedSourceId: payload.sourceId, ...shown(entry) };
  }
  if (payload.sourceId === state.activeSourceId) return { ...patch, ...shown(entry) };
  return patch;
}

export function applyMiniError(state: MiniPanelState, payload: TranslateErrorPayload): Patch {
  const entry = miniSourceCache.setFailure(payload.sourceId, payload.failure);
  console.debug(`[mini] error src=${payload.sourceId} msg=${payload.failure?.message ?? ''}`);
  const patch: Patch = { translationStreamRevision: revisionOf(state, payload) };
  if (payload.sourceId === state.activeSourceId) Object.assign(patch, shown(entry));
  if (state.strategy === 'fallback' && state.candidateIds.includes(payload.sourceId)) {
    patch.fallbackChain = withFallback(state.fallbackChain, { instanceId: payload.sourceId, reason: 'error' });
  }
  return patch;
}

/**
 * When the run ends on a source that answered nothing (a service without a
 * stage, an empty answer), another source that answered, or else one that
 * failed, is shown instead: the panel never says "no results" over failures.
 */
function betterThanEmpty(state: MiniPanelState): Patch | null {
  const selected = state.selectedSourceId ? miniSourceCache.get(state.selectedSourceId) : undefined;
  if (!selected || hasUsableResults(selected.results)) return null;
  const ids = miniSourceCache.ids();
  const answered = ids.find((id) => miniSourceCache.get(id)?.status === 'done' && hasUsableResults(miniSourceCache.get(id)?.results));
  if (answered) return { activeSourceId: answered, selectedSourceId: answered, ...shown(miniSourceCache.get(answered)) };
  const failed = ids.find((id) => miniSourceCache.get(id)?.status === 'error' && miniSourceCache.get(id)?.failure);
  return failed ? { activeSourceId: failed, ...shown(miniSourceCache.get(failed)) } : null;
}

export function applyMiniDone(state: MiniPanelState, payload: { streamRevision?: number }): Patch {
  console.debug(`[mini] done selectedSrc=${state.selectedSourceId ?? 'none'} noService=${state.noServiceAvailable}`);
  const patch: Patch = { translationStreamRevision: revisionOf(state, payload) };
  if (state.noServiceAvailable) return patch;
  if (state.selectedSourceId) return { ...patch, ...betterThanEmpty(state) };
  if (state.pendingActivationIds.length > 0) return { ...patch, sourceStatus: 'done' };
  // A source that ran and failed keeps its failure (with the retry) on show.
  if (state.sourceStatus === 'error' && state.failure) return patch;
  return { ...patch, noServiceAvailable: true, sourceStatus: 'error' };
}

/** The source a snapshot settles on: a done one, else a failed one, else the active or first one. */
export function chooseSnapshotSource(state: Pick<MiniPanelState, 'selectedSourceId' | 'activeSourceId'>, order: readonly string[], get: (id: string) => ResultEntry | undefined): string | null {
  const done = order.filter((id) => get(id)?.status === 'done');
  if (state.selectedSourceId && done.includes(state.selectedSourceId)) return state.selectedSourceId;
  const withResults = done.find((id) => (get(id)?.results.length ?? 0) > 0);
  if (withResults ?? done[0]) return withResults ?? done[0];
  const failed = order.filter((id) => get(id)?.status === 'error');
  if (state.activeSourceId && failed.includes(state.activeSourceId)) return state.activeSourceId;
  if (failed[0]) return failed[0];
  return state.activeSourceId ?? order[0] ?? null;
}

export function applyMiniSnapshot(state: MiniPanelState, snapshot: StreamSnapshot): Patch | null {
  if (snapshot.correlationId !== state.correlationId || snapshot.revision <= state.translationStreamRevision) return null;
  miniSourceCache.replace(snapshot.sources ?? {});
  const order = [...new Set([...snapshot.sourceIds, ...miniSourceCache.ids()])];
  const get = (id: string) => miniSourceCache.get(id);
  const chosen = chooseSnapshotSource(state, order, get);
  const entry = chosen ? get(chosen) : undefined;
  const inactive = inactiveCandidates(state.candidateIds, snapshot.skipped);
  const anyDone = order.some((id) => get(id)?.status === 'done');
  const patch: Patch = {
    ...labelsOf(state, snapshot.sourceMeta),
    translationStreamRevision: snapshot.revision,
    activeSourceId: chosen,
    pendingActivationIds: [...new Set([...state.pendingActivationIds, ...inactive])],
    ...(entry ? shown(entry) : { sourceStatus: snapshot.terminal ? 'done' : 'loading', results: [], failure: null }),
  };
  if (entry?.status === 'done') patch.selectedSourceId = chosen;
  if (snapshot.detectedLang) patch.detectedLang = snapshot.detectedLang;
  if (!anyDone && snapshot.terminal && noService(state.candidateIds, snapshot.sourceIds, inactive)) {
    Object.assign(patch, { noServiceAvailable: true, sourceStatus: 'error' });
  }
  return patch;
}

let pullStreamSnapshot = createStreamPull();

function createStreamPull() {
  return createSharedSnapshotPull<StreamSnapshot>({
    fetch: (correlationId) => commandBus.execute<StreamSnapshot | null>('translate.engine.getStreamSnapshot', { correlationId }),
    apply: (_id, snapshot) => {
      const patch = applyMiniSnapshot(miniStore.getState(), snapshot);
      if (patch) miniStore.setState(patch);
    },
    stillBehind: (id, wanted) => miniStore.getState().correlationId === id && miniStore.getState().translationStreamRevision < wanted,
    onError: (error) => console.warn('[mini] translate.engine.getStreamSnapshot failed:', error),
  });
}

const APPLY: Record<string, (state: MiniPanelState, payload: never) => Patch> = {
  [STREAM_EVENTS.init]: applyMiniInit,
  [STREAM_EVENTS.result]: applyMiniResult,
  [STREAM_EVENTS.status]: applyMiniStatus,
  [STREAM_EVENTS.error]: applyMiniError,
  [STREAM_EVENTS.done]: applyMiniDone,
};

/** The engine's stream events the panel follows (the meta event carries nothing it shows). */
export const MINI_STREAM_EVENTS = Object.keys(APPLY);

/** One stream event: only the followed run's, stale ones dropped, a skipped revision pulls the snapshot. */
export function handleMiniStreamEvent(event: string, payload: { correlationId?: string; streamRevision?: number } | null | undefined): Promise<void> | void {
  const state = miniStore.getState();
  const apply = APPLY[event];
  if (!apply || !payload || !state.correlationId || payload.correlationId !== state.correlationId) return;
  const admission = admitEvent(state, payload as { correlationId: string; streamRevision?: number });
  if (admission === 'drop') return;
  if (admission === 'gap') return pullStreamSnapshot(state.correlationId, payload.streamRevision ?? 0);
  miniStore.setState(apply(state, payload as never));
}

const engineSourceLang = (lang: string) => (lang && lang !== 'auto' ? lang : null);

/**
 * Translates the text again with the given sources (else the plan's
 * candidates) as a new run the panel follows; false when there is nothing
 * to run it with.
 */
export async function retranslateMini(text: string, sourceIds?: readonly string[], targetLang?: string): Promise<boolean> {
  const inputText = lightClean(text);
  const state = miniStore.getState();
  const ids = sourceIds?.length ? [...sourceIds] : state.candidateIds;
  if (ids.length === 0) {
    console.warn('[mini] retranslate skipped: no rerun source ids');
    miniStore.setState({ inputText, sourceStatus: 'done' });
    return false;
  }
  const correlationId = crypto.randomUUID();
  const target = targetLang || state.targetLang;
  miniStore.setState({
    inputText,
    correlationId,
    translationStreamRevision: 0,
    results: [],
    failure: null,
    fallbackChain: [],
    pendingActivationIds: [],
    activeSourceId: null,
    selectedSourceId: null,
    noServiceAvailable: false,
    sourceStatus: 'loading',
    candidateIds: ids,
    targetLang: target,
  });
  miniSourceCache.init(ids);
  try {
    await commandBus.execute('translate.engine.translateText', {
      text: inputText,
      sourceLang: engineSourceLang(state.sourceLang),
      targetLang: target,
      capabilityInstanceRefKeys: ids,
      correlationId,
      saveToHistory: true,
      strategy: state.strategy,
      trigger: 'mini-retranslate',
      translationOrigin: 'manual',
      skipDefaultRouting: true,
      skipShowTranslationWindow: true,
      ...(state.rerunContext ? { context: state.rerunContext } : {}),
    });
  } catch (error) {
    console.warn('[mini] retranslate failed:', error);
    // Without this the panel would wait on a run that never started.
    const now = miniStore.getState();
    if (now.correlationId === correlationId && now.sourceStatus === 'loading' && now.results.length === 0) {
      miniStore.setState({ sourceStatus: 'error', failure: { message: error instanceof Error ? error.message : String(error) } });
    }
  }
  return true;
}

export function resetMiniRunForTests(): void {
  miniSourceCache.reset();
  pullStreamSnapshot = createStreamPull();
}
