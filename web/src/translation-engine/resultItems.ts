// Result entries and items: the cleaning of untrusted extension output, the
// merge of streamed items into an entry, failures, the stored form and back,
// and the plain-text projections of a list of items.
import { describeNetworkPermissionError } from '../extension-host/errors';
import { formatRuntimeDiagnostics, readRuntimeDiagnostics } from '../shell/notify/runtime-diagnostics';
import { redactSensitiveText } from '../shell/notify/redact';
import { summarizeResultItems } from '../database/results/resultItems';
import type { EntryStatus, FailureRecord, PersistRecord, ResultEntry, ResultItem } from './types';

export const TEXT_KEYS = {
  fallback: 'translation.fallbackDisplayedAsPlainText',
  unsupported: 'translation.unsupportedExtensionOutputItem',
  invalidOutput: 'translation.invalidExtensionOutput',
  unknownError: 'translation.error.unknown',
  emptyError: 'translation.error.empty',
  hostBlocked: 'extensions.error.networkHostBlocked',
  permissionMissing: 'extensions.error.networkPermissionMissing',
  httpFailed: 'extensions.error.httpRequestFailed',
} as const;

// The host's words for a request of a service that did not reach its server; its cause follows.
const HTTP_REQUEST_FAILED = 'Extension HTTP request failed: ';

const CONTENT_KINDS = new Set([
  'text', 'markdown', 'phonetics', 'definitions', 'word-forms', 'labels', 'metadata', 'phrases', 'related-words',
  'custom-text', 'sentences', 'suggestion',
]);
const KNOWN_KINDS = new Set([...CONTENT_KINDS, 'notification']);

type Obj = Record<string, unknown>;
const isObject = (value: unknown): value is Obj => typeof value === 'object' && value !== null && !Array.isArray(value);
const isBlank = (value: unknown) => typeof value !== 'string' || value.trim() === '';
const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

// An interface text key ("translation.error.unknown") is shown translated, never redacted.
const TEXT_KEY = /^[a-z][A-Za-z0-9]*(?:\.[A-Za-z0-9_-]+)+$/;

/** A plain-text message with secrets and user paths masked; text keys unchanged. */
export function redactMessage(message: string): string {
  return TEXT_KEY.test(message) ? message : redactSensitiveText(message);
}

export function createEntry(status: EntryStatus = 'loading', extra: Partial<ResultEntry> = {}): ResultEntry {
  return { status, results: [], failure: null, ...extra };
}

export function resetEntry(entry?: ResultEntry): ResultEntry {
  return { ...(entry ?? {}), status: 'loading', results: [], failure: null, fromHistory: false };
}

export function hasUsableResults(items: readonly unknown[] | null | undefined): boolean {
  return (items ?? []).some((item) => {
    if (!isObject(item) || !CONTENT_KINDS.has(item.type as string)) return false;
    return item.type !== 'custom-text' || listOf(item.items).length > 0;
  });
}

function itemKey(item: ResultItem): string {
  if (item.type !== 'custom-text') return item.type;
  const params = isObject(item.labelParams) ? item.labelParams : {};
  return `custom-text:${String(item.label ?? '')}:${typeof params.type === 'string' ? params.type : ''}`;
}

/** The entry with the item merged: notifications append, other kinds replace the item of their key. */
export function mergeResultItem(entry: ResultEntry, item: ResultItem): ResultEntry {
  const results = [...entry.results];
  if (item.type === 'notification') {
    results.push(item.level === 'error' ? { ...item, level: 'warning' } : item);
  } else {
    const key = itemKey(item);
    const at = results.findIndex((existing) => existing.type !== 'notification' && itemKey(existing) === key);
    if (at >= 0) results[at] = item;
    else results.push(item);
  }
  return { ...entry, results, failure: null };
}

/** Usable results stay and gain a warning; otherwise the entry becomes the failure. */
export function applyFailure(entry: ResultEntry, failure: FailureRecord): ResultEntry {
  const clean = sanitizeFailure(failure);
  if (hasUsableResults(entry.results)) {
    return mergeResultItem(entry, { type: 'notification', level: 'warning', message: clean.message });
  }
  return { ...entry, status: 'error', results: [], failure: clean };
}

export function finalizeEntry(entry: ResultEntry): ResultEntry {
  return entry.failure ? { ...entry, status: 'error', results: [] } : { ...entry, status: 'done' };
}

// ---- failures ----

/** The first balanced {…} in a text, braces inside JSON strings ignored. */
function firstJsonObject(text: string): string | null {
  const start = text.indexOf('{');
  if (start < 0) return null;
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i += 1) {
    const ch = text[i];
    if (inString) {
      if (ch === '\\') i += 1;
      else if (ch === '"') inString = false;
    } else if (ch === '"') inString = true;
    else if (ch === '{') depth += 1;
    else if (ch === '}' && --depth === 0) return text.slice(start, i + 1);
  }
  return null;
}

function parseErrorJson(text: string): string | null {
  for (const candidate of [text, firstJsonObject(text)]) {
    if (!candidate) continue;
    try {
      const parsed = JSON.parse(candidate) as unknown;
      if (isObject(parsed) && typeof parsed.kind === 'string' && typeof parsed.message === 'string') return parsed.message;
    } catch {
      // not JSON: the next form, or the plain-text cleaning
    }
  }
  return null;
}

const STACK_LINE = /^\s*at\s+\w/;
const ERROR_PREFIX = /^(?:Error|\w*Error): /;

/** Details worth showing beside the message, or nothing. */
export function cleanDetails(details: unknown, message: string): string | undefined {
  if (typeof details !== 'string' || details.trim() === '') return undefined;
  const jsonMessage = parseErrorJson(details);
  if (jsonMessage !== null) {
    const clean = redactSensitiveText(jsonMessage).trim();
    return clean === '' || clean === message ? undefined : clean;
  }
  const lines = redactSensitiveText(details)
    .split('\n')
    .map((line) => line.trimEnd())
    .filter((line) => line.trim() !== '' && !STACK_LINE.test(line))
    .map((line) => line.replace(ERROR_PREFIX, '').trim())
    .filter((line) => line !== '');
  const text = [...new Set(lines)].join('\n');
  return text === '' || text === message ? undefined : text;
}

/** The failure with its message redacted and its details cleaned (or dropped). */
export function sanitizeFailure(failure: FailureRecord): FailureRecord {
  const message = redactMessage(typeof failure.message === 'string' ? failure.message : String(failure.message ?? ''));
  const { details, ...rest } = failure;
  const clean = cleanDetails(details, message);
  return clean === undefined ? { ...rest, message } : { ...rest, message, details: clean };
}

function failureEnvelopeOf(value: unknown): FailureRecord | null {
  if (!isObject(value) || !isObject(value.failure) || typeof value.failure.message !== 'string') return null;
  return value.failure as FailureRecord;
}

function errorMessageOf(error: unknown): string | null {
  if (error instanceof Error) return error.message;
  if (isObject(error) && typeof error.message === 'string') return error.message;
  if (typeof error === 'string' && error !== '') return error;
  return null;
}

/** A failure record for anything thrown or reported. */
export function toFailure(error: unknown, defaultMessage: string = TEXT_KEYS.unknownError): FailureRecord {
  const envelope = failureEnvelopeOf(error);
  if (envelope) return sanitizeFailure(envelope);
  const message = errorMessageOf(error);
  if (message !== null) {
    const network = describeNetworkPermissionError(message);
    if (network?.kind === 'network-host-blocked') {
      return sanitizeFailure({ message: TEXT_KEYS.hostBlocked, details: network.host ? `Blocked host: ${network.host}` : message });
    }
    if (network?.kind === 'network-permission-missing') {
      return sanitizeFailure({ message: TEXT_KEYS.permissionMissing, details: message });
    }
    // Shown in the interface language, with the host's own words (the cause) as details.
    const at = message.indexOf(HTTP_REQUEST_FAILED);
    if (at >= 0) return sanitizeFailure({ message: TEXT_KEYS.httpFailed, details: message.slice(at) });
  }
  const finalMessage = message ?? defaultMessage;
  const details = formatRuntimeDiagnostics(readRuntimeDiagnostics(error), [finalMessage]);
  return sanitizeFailure(details ? { message: finalMessage, details } : { message: finalMessage });
}

// ---- cleaning extension output ----

function cleanAudio(value: unknown): Obj | null {
  if (!isObject(value) || value.kind !== 'url' || typeof value.url !== 'string') return null;
  let url: URL;
  try {
    url = new URL(value.url);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  const out: Obj = { kind: 'url', url: value.url };
  if (typeof value.mime === 'string') out.mime = value.mime;
  if (typeof value.expiresAt === 'number' && Number.isFinite(value.expiresAt)) out.expiresAt = value.expiresAt;
  if (typeof value.provider === 'string') out.provider = value.provider;
  return out;
}

/** Cleans the named audio fields of an object; answers whether any was removed. */
function cleanAudioFields(target: Obj, fields: readonly string[]): boolean {
  let removed = false;
  for (const field of fields) {
    if (!(field in target) || target[field] === undefined) continue;
    const clean = cleanAudio(target[field]);
    if (clean) target[field] = clean;
    else {
      delete target[field];
      removed = true;
    }
  }
  return removed;
}

function cleanNestedAudio(item: Obj, fields: readonly string[], nested: (entry: Obj) => Obj[] = (e) => [e]): boolean {
  let removed = false;
  item.items = listOf(item.items).map((entry) => {
    if (!isObject(entry)) return entry;
    const copy: Obj = { ...entry };
    for (const target of nested(copy)) removed = cleanAudioFields(target, fields) || removed;
    return copy;
  });
  return removed;
}

/** A known item with notifications lowered and audio cleaned; whether audio was removed. */
function cleanKnownItem(value: Obj): { item: ResultItem; audioRemoved: boolean } {
  const item: Obj = { ...value };
  let audioRemoved = false;
  switch (item.type) {
    case 'notification':
      if (item.level === 'error') item.level = 'warning';
      break;
    case 'text':
    case 'markdown':
      audioRemoved = cleanAudioFields(item, ['audio']);
      break;
    case 'phonetics':
      audioRemoved = cleanNestedAudio(item, ['audio']);
      break;
    case 'sentences':
      audioRemoved = cleanNestedAudio(item, ['originalAudio', 'translationAudio']);
      break;
    case 'definitions':
      audioRemoved = cleanNestedAudio(item, ['originalAudio', 'translationAudio'], (definition) => {
        const examples = listOf(definition.examples).map((example) => (isObject(example) ? { ...example } : example));
        definition.examples = examples;
        return examples.filter(isObject);
      });
      break;
    default:
      break;
  }
  return { item: item as ResultItem, audioRemoved };
}

const invalidOutputNotice = (): ResultItem => ({ type: 'notification', level: 'warning', message: TEXT_KEYS.invalidOutput });

const FALLBACK_TEXT_FIELDS = ['text', 'content', 'message', 'title', 'summary', 'label', 'value'] as const;

function collectTexts(value: unknown, out: string[], seen: Set<object>): void {
  if (typeof value === 'string') {
    const text = value.trim();
    if (text !== '') out.push(text);
  } else if (Array.isArray(value)) {
    if (seen.has(value)) return;
    seen.add(value);
    for (const element of value) collectTexts(element, out, seen);
  } else if (isObject(value)) {
    if (seen.has(value)) return;
    seen.add(value);
    for (const field of FALLBACK_TEXT_FIELDS) collectTexts(value[field], out, seen);
    collectTexts(value.items, out, seen);
  }
}

function typeLabelOf(value: unknown): string | null {
  if (value === null) return null;
  if (Array.isArray(value)) return 'array';
  if (isObject(value)) return isBlank(value.type) ? null : (value.type as string).trim();
  return typeof value;
}

/** Output of no known kind shown as plain text, or marked unsupported when it holds none. */
function fallbackItems(value: unknown): ResultItem[] {
  if (value === null || value === undefined) return [];
  const texts: string[] = [];
  collectTexts(value, texts, new Set());
  const typeLabel = typeLabelOf(value);
  const item: ResultItem = { type: 'custom-text', label: texts.length > 0 ? TEXT_KEYS.fallback : TEXT_KEYS.unsupported };
  if (typeLabel !== null) item.labelParams = { type: typeLabel };
  if (texts.length > 0) item.items = [[...new Set(texts)].join('\n')];
  return [item];
}

function isDeprecatedError(value: unknown): value is Obj & { message: string } {
  return isObject(value) && value.type === 'error' && typeof value.message === 'string';
}

function isKnownItem(value: unknown): value is Obj {
  return isObject(value) && typeof value.type === 'string' && KNOWN_KINDS.has(value.type);
}

/** One output value of an extension as result items and an optional failure. */
export function normalizeOutputItem(value: unknown): { results: ResultItem[]; failure: FailureRecord | null } {
  if (isObject(value) && value.kind === 'failure') {
    const failure = failureEnvelopeOf(value);
    if (failure) return { results: [], failure: sanitizeFailure(failure) };
  }
  if (isDeprecatedError(value)) {
    const details = cleanDetails(value.details, value.message);
    const text = `Process stage returned deprecated error result: ${value.message}${details ? `\n${details}` : ''}`;
    return { results: [], failure: sanitizeFailure({ message: TEXT_KEYS.invalidOutput, details: text }) };
  }
  if (isKnownItem(value)) {
    const { item, audioRemoved } = cleanKnownItem(value);
    return { results: audioRemoved ? [item, invalidOutputNotice()] : [item], failure: null };
  }
  return { results: fallbackItems(value), failure: null };
}

/** Stored items as display items: deprecated errors dropped, one audio warning at the end. */
export function normalizeResultItems(list: unknown): ResultItem[] {
  const out: ResultItem[] = [];
  let audioRemoved = false;
  for (const value of listOf(list)) {
    if (isDeprecatedError(value)) continue;
    if (isKnownItem(value)) {
      const cleaned = cleanKnownItem(value);
      out.push(cleaned.item);
      audioRemoved = audioRemoved || cleaned.audioRemoved;
    } else out.push(...fallbackItems(value));
  }
  if (audioRemoved) out.push(invalidOutputNotice());
  return out;
}

// ---- stored form ----

export function toPersistRecord(entry: ResultEntry): PersistRecord {
  if (entry.status === 'error' || entry.failure) {
    return { status: 'error', resultItems: null, failure: entry.failure ? sanitizeFailure(entry.failure) : { message: TEXT_KEYS.unknownError } };
  }
  return { status: 'done', resultItems: entry.results, failure: null };
}

export interface StoredResultRow {
  status?: string;
  resultItems?: unknown[] | null;
  resultText?: string | null;
  failure?: unknown;
}

export function cachedItems(row: StoredResultRow): ResultItem[] {
  if (Array.isArray(row.resultItems)) return normalizeResultItems(row.resultItems);
  if (typeof row.resultText === 'string' && row.resultText !== '') return [{ type: 'text', text: row.resultText }];
  return [];
}

export function cachedEntry(row: StoredResultRow): ResultEntry {
  if (row.status === 'error') {
    const stored = isObject(row.failure) && typeof row.failure.message === 'string' ? sanitizeFailure(row.failure as FailureRecord) : null;
    const failure = stored ?? { message: isBlank(row.resultText) ? TEXT_KEYS.emptyError : (row.resultText as string) };
    return { status: 'error', results: normalizeResultItems(row.resultItems), failure, fromHistory: true };
  }
  return { status: 'done', results: cachedItems(row), failure: null, fromHistory: true };
}

// ---- plain text ----

export function primaryText(items: readonly ResultItem[]): string | null {
  const text = items.find((i) => i.type === 'text' && !isBlank(i.text));
  if (text) return text.text as string;
  const markdown = items.find((i) => i.type === 'markdown' && !isBlank(i.content));
  if (markdown) return markdown.content as string;
  const translations = items
    .filter((i) => i.type === 'sentences')
    .flatMap((i) => listOf(i.items))
    .map((s) => (isObject(s) ? s.translation : null))
    .filter((t): t is string => !isBlank(t));
  return translations.length > 0 ? translations.join('\n') : null;
}

export function summaryText(items: readonly ResultItem[]): string {
  return summarizeResultItems([...items]);
}

const LIST_KINDS = new Set(['suggestion', 'phonetics', 'definitions', 'word-forms', 'labels', 'metadata', 'phrases', 'sentences']);

export function isResultItemVisible(item: ResultItem): boolean {
  switch (item.type) {
    case 'text':
      return typeof item.text === 'string' && item.text !== '';
    case 'markdown':
      return !!item.content || !!item.thinking;
    case 'custom-text':
      return listOf(item.items).length > 0 || item.label === TEXT_KEYS.fallback || item.label === TEXT_KEYS.unsupported;
    case 'related-words':
      return listOf(item.groups).some((g) => isObject(g) && listOf(g.words).length > 0);
    case 'notification':
      return typeof item.message === 'string' && item.message !== '';
    case 'error':
      return false;
    default:
      return LIST_KINDS.has(item.type) ? listOf(item.items).length > 0 : true;
  }
}
