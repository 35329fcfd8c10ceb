// Condition records of workflows, steps and branches: the text measures, the
// selection types, and the evaluation in a fixed field order.
import { resolveCatalogLangCode } from '../shell/settings/languages';
import type { ConditionRecord } from './types';

export type Phase = 'pre-input' | 'post-input' | 'all';

export interface ConditionReason {
  field: string;
  params: Record<string, unknown>;
}

export type ConditionResult = { passed: true } | { passed: false; reason: ConditionReason };

export interface ConditionContext extends ContextInput {
  isOnline: boolean;
  measures: { textLength: number; wordCount: number; lineCount: number; sentenceCount: number };
  urls?: string[];
  emails?: string[];
  clipboardText?: string;
  browser?: { url: string | null; tabTitle: string | null };
  now?: Date;
}

const SCAN_LIMIT = 10_000;
const CJK_WORD = /[\u3040-\u309f\u30a0-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7af]/g;

export function wordCount(text: string): number {
  const cjk = text.match(CJK_WORD)?.length ?? 0;
  const rest = text.replace(CJK_WORD, ' ').split(/\s+/).filter(Boolean).length;
  return cjk + rest;
}

export function lineCount(text: string): number {
  return text.trim() === '' ? 0 : text.split('\n').length;
}

export function sentenceCount(text: string): number {
  if (text.trim() === '') return 0;
  return Math.max(1, text.match(/[.!?。！？…]+/g)?.length ?? 0);
}

const SCRIPT_PATTERNS: Record<string, RegExp> = {
  latin: /[A-Za-z\u00c0-\u024f]/,
  cjk: /[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7af]/,
  cyrillic: /[\u0400-\u04ff]/,
  arabic: /[\u0600-\u06ff]/,
  devanagari: /[\u0900-\u097f]/,
};

/** A whole text as one web address: no whitespace or quotes; a bare host needs labels and a letter top-level label. */
export function parseWebAddress(text: string): URL | null {
  if (!text || /[\s<>"']/.test(text)) return null;
  if (/^https?:\/\//i.test(text)) {
    try {
      const url = new URL(text);
      return url.hostname ? url : null;
    } catch {
      return null;
    }
  }
  if (/^[a-z][a-z0-9+.-]*:/i.test(text) && !/^[^:/]+:\d{1,5}(?:[/?#]|$)/.test(text)) return null;
  if (text.includes('@')) return null;
  const label = '[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?';
  if (!new RegExp(`^(?:${label}\\.)+[A-Za-z]{2,63}(?::\\d{1,5})?(?:[/?#].*)?$`).test(text)) return null;
  try {
    return new URL(`https://${text}`);
  } catch {
    return null;
  }
}

export function isEmail(text: string): boolean {
  if (/\s/.test(text)) return false;
  const parts = text.split('@');
  if (parts.length !== 2 || !parts[0] || !parts[1]) return false;
  const labels = parts[1].split('.');
  return labels.length > 1 && labels.every((l) => l !== '');
}

export function containedUrls(text: string): string[] {
  return [...text.slice(0, SCAN_LIMIT).matchAll(/https?:\/\/[^\s<>"']+/gi)].map((m) => m[0]);
}

export function containedEmails(text: string): string[] {
  return text
    .slice(0, SCAN_LIMIT)
    .split(/[\s<>,;()[\]]+/)
    .map((piece) => piece.replace(/[.!?,;:]+$/, ''))
    .filter((piece) => isEmail(piece) && !parseWebAddress(piece));
}

const PATTERN_CACHE = new Map<string, RegExp | null>();
const PATTERN_CACHE_LIMIT = 50;

/** The `regex` field's compiled pattern, cached by pattern text (oldest dropped above 50). */
function cachedRegex(pattern: string): RegExp | null {
  if (PATTERN_CACHE.has(pattern)) return PATTERN_CACHE.get(pattern)!;
  let compiled: RegExp | null;
  try {
    compiled = new RegExp(pattern);
  } catch {
    compiled = null;
  }
  PATTERN_CACHE.set(pattern, compiled);
  if (PATTERN_CACHE.size > PATTERN_CACHE_LIMIT) PATTERN_CACHE.delete(PATTERN_CACHE.keys().next().value!);
  return compiled;
}

/** `/body/flags` is a regular expression, anything else a case-insensitive substring; a bad expression never matches. */
export function matchesPattern(pattern: string, value: string): boolean {
  const m = /^\/(.*)\/([gimsuy]*)$/s.exec(pattern);
  if (m) {
    try {
      // Without the sticky and global flags a test keeps no position between calls.
      return new RegExp(m[1], m[2].replace(/[gy]/g, '')).test(value);
    } catch {
      return false;
    }
  }
  return value.toLowerCase().includes(pattern.toLowerCase());
}

/** Whether a pattern can match at all: plain text always, `/body/flags` when it compiles. */
export function isValidPattern(pattern: string): boolean {
  const m = /^\/(.*)\/([gimsuy]*)$/s.exec(pattern);
  if (!m) return true;
  try {
    new RegExp(m[1], m[2]);
    return true;
  } catch {
    return false;
  }
}

function testRegexList(list: unknown, value: string): boolean {
  return (Array.isArray(list) ? list : []).some((p) => {
    try {
      return typeof p === 'string' && new RegExp(p, 'i').test(value);
    } catch {
      return false;
    }
  });
}

const obj = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

function urlPasses(url: string, options: Record<string, unknown>): boolean {
  if (Array.isArray(options.include) && options.include.length && !testRegexList(options.include, url)) return false;
  return !testRegexList(options.exclude, url);
}

function emailPasses(email: string, options: Record<string, unknown>): boolean {
  const domain = email.split('@')[1].toLowerCase();
  const suffix = (list: unknown) => (Array.isArray(list) ? list : []).some((s) => typeof s === 'string' && domain.endsWith(s.toLowerCase()));
  if (Array.isArray(options.domainInclude) && options.domainInclude.length && !suffix(options.domainInclude)) return false;
  return !suffix(options.domainExclude);
}

export function selectionTypeMatches(type: string, rawOptions: unknown, ctx: ConditionContext): boolean {
  const options = obj(rawOptions);
  const trimmed = ctx.text.trim();
  switch (type) {
    case 'url': {
      const url = parseWebAddress(trimmed);
      return !!url && urlPasses(url.href, options);
    }
    case 'email':
      return isEmail(trimmed) && emailPasses(trimmed, options);
    case 'filepath': {
      if (!/^(?:[A-Za-z]:\\|\/|~\/|\.\/|\.\.\/)./.test(trimmed)) return false;
      const ext = trimmed.includes('.') ? trimmed.slice(trimmed.lastIndexOf('.') + 1).toLowerCase() : '';
      const list = (l: unknown) => (Array.isArray(l) ? l.map((x) => String(x).toLowerCase()) : []);
      if (list(options.extensionInclude).length && !list(options.extensionInclude).includes(ext)) return false;
      return !list(options.extensionExclude).includes(ext);
    }
    case 'number':
      return /^-?\d+(?:\.\d+)?$/.test(trimmed);
    case 'code': {
      if (ctx.text.length < 5) return false;
      const symbols = [...ctx.text].filter((c) => '{}()[];=<>!&|+-*/^%#@'.includes(c)).length;
      return symbols / ctx.text.length > 0.08;
    }
    case 'multiline':
      return trimmed.includes('\n');
    case 'containsUrl':
      return (ctx.urls ?? containedUrls(ctx.text)).some((u) => urlPasses(u, options));
    case 'containsEmail':
      return (ctx.emails ?? containedEmails(ctx.text)).some((e) => emailPasses(e, options));
    default:
      return false;
  }
}

/** Minutes of the day of an `HH:MM` time; null when it is not one. */
export function minutes(hhmm: string): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(hhmm);
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  return Number(m[1]) * 60 + Number(m[2]);
}

export function inTimeRange(range: { start: string; end: string }, now: Date): boolean {
  const start = minutes(range.start);
  const end = minutes(range.end);
  if (start === null || end === null) return true;
  const t = now.getHours() * 60 + now.getMinutes();
  return start <= end ? t >= start && t < end : t >= start || t < end;
}

const normLang = (code: string | null | undefined) => (code ? (resolveCatalogLangCode(code) ?? code).toLowerCase() : null);

type Check = (record: ConditionRecord, ctx: ConditionContext) => ConditionReason | null;

function listCheck(field: 'windowTitle' | 'browserUrl' | 'browserTabTitle', value: (ctx: ConditionContext) => string | null | undefined, absentFailsInclude: boolean): Check {
  return (record, ctx) => {
    const rule = record[field];
    if (!rule) return null;
    const v = value(ctx);
    const include = rule.include ?? [];
    if (!v) return absentFailsInclude && include.length ? { field: `${field}.include`, params: { include } } : null;
    if (include.length && !include.some((p) => matchesPattern(p, v))) return { field: `${field}.include`, params: { include } };
    const excluded = (rule.exclude ?? []).find((p) => matchesPattern(p, v));
    return excluded !== undefined ? { field: `${field}.exclude`, params: { pattern: excluded } } : null;
  };
}

function rangeCheck(field: 'textLength' | 'wordCount' | 'lineCount' | 'sentenceCount'): Check {
  return (record, ctx) => {
    const range = record[field];
    if (!range) return null;
    const actual = ctx.measures[field];
    if (typeof range.min === 'number' && actual < range.min) return { field: `${field}.below_min`, params: { min: range.min, actual } };
    if (typeof range.max === 'number' && actual > range.max) return { field: `${field}.above_max`, params: { max: range.max, actual } };
    return null;
  };
}

const PRE_INPUT: Array<[string, Check]> = [
  [
    'process',
    (r, ctx) => {
      if (!r.process || !ctx.sourceProcess) return null;
      const p = ctx.sourceProcess.toLowerCase();
      const include = (r.process.include ?? []).map((s) => s.toLowerCase());
      if (include.length && !include.includes(p)) return { field: 'process.include', params: { process: p } };
      return (r.process.exclude ?? []).map((s) => s.toLowerCase()).includes(p) ? { field: 'process.exclude', params: { process: p } } : null;
    },
  ],
  ['windowTitle', listCheck('windowTitle', (ctx) => ctx.windowTitle, false)],
  ['browserUrl', listCheck('browserUrl', (ctx) => ctx.browser?.url, true)],
  ['browserTabTitle', listCheck('browserTabTitle', (ctx) => ctx.browser?.tabTitle, true)],
  [
    'triggerTypes',
    (r, ctx) => (!r.triggerTypes?.length || !ctx.trigger || r.triggerTypes.includes(ctx.trigger) ? null : { field: 'triggerTypes', params: { trigger: ctx.trigger } }),
  ],
  ['networkRequired', (r, ctx) => (r.networkRequired && !ctx.isOnline ? { field: 'networkRequired', params: {} } : null)],
  [
    'timeRange',
    (r, ctx) => (r.timeRange && !inTimeRange(r.timeRange, ctx.now ?? new Date()) ? { field: 'timeRange', params: { start: r.timeRange.start, end: r.timeRange.end } } : null),
  ],
  ['clipboardNonEmpty', (r, ctx) => (r.clipboardNonEmpty && !(ctx.clipboardText ?? '').trim() ? { field: 'clipboardNonEmpty', params: {} } : null)],
];

const POST_INPUT: Array<[string, Check]> = [
  ['textLength', rangeCheck('textLength')],
  ['wordCount', rangeCheck('wordCount')],
  ['lineCount', rangeCheck('lineCount')],
  ['sentenceCount', rangeCheck('sentenceCount')],
  [
    'isSingleWord',
    (r, ctx) => (typeof r.isSingleWord === 'boolean' && (ctx.measures.wordCount === 1) !== r.isSingleWord ? { field: 'isSingleWord', params: { actual: ctx.measures.wordCount } } : null),
  ],
  [
    'regex',
    (r, ctx) => {
      if (typeof r.regex !== 'string' || r.regex === '') return null;
      const re = cachedRegex(r.regex);
      return re && re.test(ctx.text) ? null : { field: 'regex', params: { pattern: r.regex } };
    },
  ],
  [
    'scriptTypes',
    (r, ctx) => {
      if (!r.scriptTypes?.length) return null;
      const sample = ctx.text.slice(0, SCAN_LIMIT);
      return r.scriptTypes.some((s) => SCRIPT_PATTERNS[s]?.test(sample)) ? null : { field: 'scriptTypes', params: { scripts: r.scriptTypes.join(', ') } };
    },
  ],
  [
    'selectionType',
    (r, ctx) => {
      const entries = Object.entries(r.selectionType ?? {}).filter(([, v]) => v === true || (v && typeof v === 'object'));
      if (!entries.length) return null;
      return entries.some(([type, options]) => selectionTypeMatches(type, options, ctx)) ? null : { field: 'selectionType', params: { types: entries.map(([t]) => t).join(', ') } };
    },
  ],
  [
    'langPairs',
    (r, ctx) => {
      if (!r.langPairs?.length || !ctx.sourceLang) return null;
      const source = normLang(ctx.sourceLang);
      const target = normLang(ctx.targetLang);
      const hit = r.langPairs.some(
        (pair) => (pair.source === '*' || normLang(pair.source) === source) && (pair.target === '*' || normLang(pair.target) === target),
      );
      return hit ? null : { field: 'langPairs', params: { source: ctx.sourceLang, target: ctx.targetLang ?? '' } };
    },
  ],
  [
    'usageLimits',
    // Workflow runs count no uses: a limit rejects only when its maximum is 0 or less.
    (r) => (r.usageLimits?.some((rule) => !(rule.max > 0)) ? { field: 'usageLimits', params: {} } : null),
  ],
];

const TEXT_FIELDS = new Set(POST_INPUT.map(([f]) => f));

export function evaluateCondition(record: ConditionRecord | null | undefined, ctx: ConditionContext, phase: Phase = 'all'): ConditionResult {
  if (!record) return { passed: true };
  const checks = phase === 'pre-input' ? PRE_INPUT : phase === 'post-input' ? POST_INPUT : [...PRE_INPUT, ...POST_INPUT];
  for (const [, check] of checks) {
    const reason = check(record, ctx);
    if (reason) return { passed: false, reason };
  }
  return { passed: true };
}

export function usesTextFields(record: ConditionRecord | undefined): boolean {
  return !!record && Object.keys(record).some((k) => TEXT_FIELDS.has(k) && k !== 'langPairs' && k !== 'usageLimits');
}

export interface ContextInput {
  text: string;
  trigger?: string;
  sourceProcess?: string;
  windowTitle?: string;
  sourceLang?: string | null;
  targetLang?: string | null;
  alternateTargetLang?: string | null;
  isOnline?: boolean;
}

export interface ConditionHostReads {
  readClipboard(): Promise<string>;
  browserContext(): Promise<{ url: string | null; tabTitle: string | null }>;
}

/** One read shared while it runs, then kept for `ttlMs` counted from its end. */
function cached<T>(read: () => Promise<T>, ttlMs: number): () => Promise<T> {
  let value: Promise<T> | null = null;
  let settledAt: number | null = null;
  return () => {
    if (value && (settledAt === null || Date.now() - settledAt < ttlMs)) return value;
    settledAt = null;
    const current: Promise<T> = read().finally(() => {
      if (value === current) settledAt = Date.now();
    });
    value = current;
    return current;
  };
}

const NO_BROWSER = { url: null, tabTitle: null };

/** Answers kept for 500 ms after they arrive; failures count as empty text and no tab. */
export function cachedHostReads(reads: ConditionHostReads): ConditionHostReads {
  return {
    readClipboard: cached(() => reads.readClipboard().catch(() => ''), 500),
    browserContext: cached(
      () =>
        reads
          .browserContext()
          .then((context) => context ?? { ...NO_BROWSER })
          .catch(() => ({ ...NO_BROWSER })),
      500,
    ),
  };
}

/** A context with only what the records need read from the host. */
export async function buildConditionContext(input: ContextInput, records: Array<ConditionRecord | undefined>, reads?: ConditionHostReads): Promise<ConditionContext> {
  const text = input.text ?? '';
  const ctx: ConditionContext = {
    ...input,
    text,
    isOnline: input.isOnline ?? true,
    measures: { textLength: text.length, wordCount: wordCount(text), lineCount: lineCount(text), sentenceCount: sentenceCount(text) },
  };
  const present = records.filter((r): r is ConditionRecord => !!r);
  if (present.some((r) => r.selectionType)) {
    ctx.urls = containedUrls(text);
    ctx.emails = containedEmails(text);
  }
  if (reads && present.some((r) => r.clipboardNonEmpty)) ctx.clipboardText = await reads.readClipboard();
  if (reads && present.some((r) => r.browserUrl || r.browserTabTitle)) ctx.browser = await reads.browserContext();
  return ctx;
}
