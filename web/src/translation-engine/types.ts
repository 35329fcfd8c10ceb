// Records shared by the translation engine, its result stream and the windows
// that show the stream (the translation panel, the mini panel, history).

/** One result item of a service; `type` names its kind ("text", "markdown", "notification"…). */
export type ResultItem = { type: string; [field: string]: unknown };

/** Why a source has no result: an interface text key or a plain message, with cleaned details. */
export interface FailureRecord {
  message: string;
  details?: string;
  [field: string]: unknown;
}

export type EntryStatus = 'loading' | 'done' | 'error' | 'idle';

/** What one source shows: its status, its items and its failure. */
export interface ResultEntry {
  status: EntryStatus;
  results: ResultItem[];
  failure: FailureRecord | null;
  fromHistory?: boolean;
}

/** What the client database keeps of an entry. */
export interface PersistRecord {
  status: 'done' | 'error';
  resultItems: ResultItem[] | null;
  failure: FailureRecord | null;
}

/** A service that was selected but does not fit this request. */
export interface FilteredSource {
  id: string;
  ownerRefKey?: string;
  name: string;
  extensionId?: string;
  reason: 'language' | 'condition';
  conditionField?: string;
  conditionValue?: unknown;
}

/** A service that cannot run at all. */
export interface SkippedSource {
  id: string;
  reason: string;
  capabilityInstanceRefKeys?: string[];
}

export const EXTENSION_NOT_ACTIVE = 'Extension not active';

/** How a source is labelled in the windows. */
export interface SourceMeta {
  id: string;
  label: string;
  name: string;
  extensionId: string;
  icon?: string;
  permissions?: string[];
  status: 'ready';
}

// Payloads of the six stream events. Every one carries the request's id and,
// while the engine holds the request's snapshot, the revision it took.
interface StreamEventBase {
  correlationId: string;
  streamRevision?: number;
}

export interface TranslateInitPayload extends StreamEventBase {
  text: string;
  sourceLang: string | null;
  targetLang: string;
  sourceIds: string[];
  sourceMeta: SourceMeta[];
  skipped: SkippedSource[];
  filtered: FilteredSource[];
  cacheHitIds: string[];
  skipUpdatePanel?: boolean;
  isWordLookup?: boolean;
}

export interface TranslateResultPayload extends StreamEventBase {
  sourceId: string;
  result: ResultItem;
  fromHistory: boolean;
}

export interface TranslateStatusPayload extends StreamEventBase {
  sourceId: string;
  status: 'loading' | 'done' | 'error';
}

export interface TranslateErrorPayload extends StreamEventBase {
  sourceId: string;
  failure: FailureRecord;
}

export interface TranslateMetaPayload extends StreamEventBase {
  detectedLang?: string;
  detectedBy?: string;
  smartSwitchTarget?: string;
}

export type TranslateDonePayload = StreamEventBase;

export const STREAM_EVENTS = {
  init: 'translate:init',
  result: 'translate:result',
  status: 'translate:status',
  error: 'translate:error',
  meta: 'translate:meta',
  done: 'translate:done',
} as const;

export interface StreamPayloads {
  'translate:init': TranslateInitPayload;
  'translate:result': TranslateResultPayload;
  'translate:status': TranslateStatusPayload;
  'translate:error': TranslateErrorPayload;
  'translate:meta': TranslateMetaPayload;
  'translate:done': TranslateDonePayload;
}

export type StreamEventName = keyof StreamPayloads;

/** What a window that missed an event fetches to catch up. */
export interface StreamSnapshot {
  correlationId: string;
  text: string;
  sourceLang: string | null;
  targetLang: string;
  sourceIds: string[];
  sourceMeta: SourceMeta[];
  skipped: SkippedSource[];
  filtered: FilteredSource[];
  cacheHitIds: string[];
  detectedLang?: string | null;
  detectedBy?: string | null;
  skipUpdatePanel?: boolean;
  isWordLookup?: boolean;
  revision: number;
  terminal: boolean;
  /** Only in the copy handed to a caller. */
  sources?: Record<string, ResultEntry>;
}
