// How a listening window applies the translation stream events and the
// stream snapshot to what it shows. Pure: a state slice in, the changes out.
import { applyFailure, createEntry, mergeResultItem, resetEntry, sanitizeFailure } from '../../translation-engine/resultItems';
import {
  EXTENSION_NOT_ACTIVE,
  type FilteredSource,
  type ResultEntry,
  type SkippedSource,
  type StreamSnapshot,
  type TranslateErrorPayload,
  type TranslateInitPayload,
  type TranslateMetaPayload,
  type TranslateResultPayload,
  type TranslateStatusPayload,
} from '../../translation-engine/types';

/** The part of the panel's state that the stream writes. */
export interface StreamSlice {
  inputText: string;
  sourceLang: string | null;
  targetLang: string;
  sources: Record<string, ResultEntry>;
  isTranslating: boolean;
  detectedLang: string | null;
  detectedBy: string | null;
  targetLangJustSwitched: boolean;
  filteredServices: FilteredSource[];
  correlationId: string | null;
  translationStreamRevision: number;
  pendingActivationIds: Set<string>;
  pendingActivationCapabilityRefKeys: Record<string, string[]>;
  activeWords: string[];
}

export type Admission = 'apply' | 'drop' | 'gap';

/** Stale events of the followed id are dropped; one that skips a revision asks for the snapshot. */
export function admitEvent(state: Pick<StreamSlice, 'correlationId' | 'translationStreamRevision'>, payload: { correlationId: string; streamRevision?: number }): Admission {
  if (payload.correlationId !== state.correlationId) return 'apply';
  const last = state.translationStreamRevision;
  const revision = payload.streamRevision;
  if (typeof revision !== 'number') return last > 0 ? 'drop' : 'apply';
  if (revision <= last) return 'drop';
  if (revision > last + 1) return 'gap';
  return 'apply';
}

const revisionOf = (state: StreamSlice, payload: { streamRevision?: number }) =>
  typeof payload.streamRevision === 'number' ? payload.streamRevision : state.translationStreamRevision;

/** The awaiting-activation marks of a skipped list: instance id → the references to re-run. */
export function activationMarks(skipped: readonly SkippedSource[]): { ids: Set<string>; refs: Record<string, string[]> } {
  const ids = new Set<string>();
  const refs: Record<string, string[]> = {};
  for (const record of skipped) {
    if (record.reason !== EXTENSION_NOT_ACTIVE) continue;
    ids.add(record.id);
    refs[record.id] = [...(record.capabilityInstanceRefKeys ?? [])];
  }
  return { ids, refs };
}

export function applyInit(state: StreamSlice, payload: TranslateInitPayload): Partial<StreamSlice> | null {
  const isNew = payload.correlationId !== state.correlationId;
  if (isNew && payload.skipUpdatePanel === true) return null;
  const hits = new Set(payload.cacheHitIds);
  const sources: Record<string, ResultEntry> = {};
  for (const id of payload.sourceIds) sources[id] = hits.has(id) ? createEntry('idle', { fromHistory: true }) : createEntry('loading');
  for (const record of payload.skipped) {
    if (record.reason === EXTENSION_NOT_ACTIVE) {
      for (const id of record.capabilityInstanceRefKeys?.length ? record.capabilityInstanceRefKeys : [record.id]) sources[id] = createEntry('loading');
    } else {
      sources[record.id] = createEntry('error', { failure: { message: record.reason } });
    }
  }
  const marks = activationMarks(payload.skipped);
  const next: Partial<StreamSlice> = {
    sources,
    correlationId: payload.correlationId,
    filteredServices: [...payload.filtered],
    translationStreamRevision: revisionOf(state, payload),
    isTranslating: true,
    pendingActivationIds: marks.ids,
    pendingActivationCapabilityRefKeys: marks.refs,
  };
  if (isNew) {
    Object.assign(next, {
      inputText: payload.text,
      sourceLang: payload.sourceLang,
      targetLang: payload.targetLang,
      detectedLang: null,
      detectedBy: null,
      targetLangJustSwitched: false,
    });
  } else if (!payload.isWordLookup && payload.text !== state.inputText) {
    next.inputText = payload.text;
  }
  return next;
}

export function applyResult(state: StreamSlice, payload: TranslateResultPayload): Partial<StreamSlice> {
  const entry = state.sources[payload.sourceId] ?? createEntry('done');
  const merged = mergeResultItem(entry, payload.result);
  const fromHistory = typeof payload.fromHistory === 'boolean' ? payload.fromHistory : entry.fromHistory;
  return {
    sources: { ...state.sources, [payload.sourceId]: { ...merged, ...(fromHistory !== undefined ? { fromHistory } : {}) } },
    translationStreamRevision: revisionOf(state, payload),
  };
}

export function applyStatus(state: StreamSlice, payload: TranslateStatusPayload): Partial<StreamSlice> {
  const entry = state.sources[payload.sourceId];
  const next = payload.status === 'loading' ? resetEntry(entry) : { ...(entry ?? createEntry('loading')), status: payload.status };
  return { sources: { ...state.sources, [payload.sourceId]: next }, translationStreamRevision: revisionOf(state, payload) };
}

export function applyError(state: StreamSlice, payload: TranslateErrorPayload): Partial<StreamSlice> {
  const entry = state.sources[payload.sourceId] ?? createEntry('loading');
  return {
    sources: { ...state.sources, [payload.sourceId]: applyFailure(entry, payload.failure) },
    translationStreamRevision: revisionOf(state, payload),
  };
}

export function applyMeta(state: StreamSlice, payload: TranslateMetaPayload): Partial<StreamSlice> {
  const next: Partial<StreamSlice> = { translationStreamRevision: revisionOf(state, payload) };
  if (payload.detectedLang !== undefined) next.detectedLang = payload.detectedLang ?? null;
  if (payload.detectedBy !== undefined) next.detectedBy = payload.detectedBy ?? null;
  if (typeof payload.smartSwitchTarget === 'string') {
    next.targetLang = payload.smartSwitchTarget;
    next.targetLangJustSwitched = true;
  }
  return next;
}

export function applyDone(state: StreamSlice, payload: { streamRevision?: number }): Partial<StreamSlice> {
  return { isTranslating: false, translationStreamRevision: revisionOf(state, payload) };
}

function copyEntry(entry: ResultEntry): ResultEntry {
  return {
    ...entry,
    results: entry.results.map((item) => ({ ...item })),
    failure: entry.failure ? sanitizeFailure(entry.failure) : null,
  };
}

/** The state a fetched snapshot gives, or null when the window no longer wants it. */
export function applySnapshot(state: StreamSlice, snapshot: StreamSnapshot): Partial<StreamSlice> | null {
  const showsIt = state.correlationId === snapshot.correlationId;
  const showsNone = state.correlationId === null && snapshot.skipUpdatePanel !== true;
  if (!showsIt && !showsNone) return null;
  if (snapshot.revision <= state.translationStreamRevision && showsIt) return null;
  const sources: Record<string, ResultEntry> = {};
  for (const [id, entry] of Object.entries(snapshot.sources ?? {})) sources[id] = copyEntry(entry);
  // As in the init: a service waiting for its instance shows its capabilities as loading.
  for (const record of snapshot.skipped) {
    if (record.reason !== EXTENSION_NOT_ACTIVE || !record.capabilityInstanceRefKeys?.length) continue;
    delete sources[record.id];
    for (const ref of record.capabilityInstanceRefKeys) sources[ref] ??= createEntry('loading');
  }
  const marks = activationMarks(snapshot.skipped);
  return {
    correlationId: snapshot.correlationId,
    ...(snapshot.isWordLookup ? {} : { inputText: snapshot.text }),
    sourceLang: snapshot.sourceLang,
    targetLang: snapshot.targetLang,
    sources,
    isTranslating: !snapshot.terminal,
    filteredServices: [...snapshot.filtered],
    detectedLang: snapshot.detectedLang ?? null,
    detectedBy: snapshot.detectedBy ?? null,
    translationStreamRevision: snapshot.revision,
    pendingActivationIds: marks.ids,
    pendingActivationCapabilityRefKeys: marks.refs,
  };
}
