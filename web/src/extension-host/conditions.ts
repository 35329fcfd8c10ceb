// Activation conditions of capabilities: tests on the condition context of a
// request (its text, languages, trigger, source window…) and usage limits.
import type { Conditions, UsageLimitRule } from './manifest';

export type ConditionValueType = 'boolean' | 'number' | 'string' | 'list' | 'scripts';

/** The condition context keys and what kind of test each takes. */
export const CONDITION_KEYS: ReadonlyArray<{ key: string; type: ConditionValueType; description: string }> = [
  { key: 'text', type: 'string', description: 'the text' },
  { key: 'textLength', type: 'number', description: 'number of characters' },
  { key: 'wordCount', type: 'number', description: 'number of words' },
  { key: 'lineCount', type: 'number', description: 'number of lines' },
  { key: 'sentenceCount', type: 'number', description: 'number of sentences' },
  { key: 'isSingleWord', type: 'boolean', description: 'the text is a single word' },
  { key: 'scriptTypes', type: 'scripts', description: 'writing systems in the text' },
  { key: 'sourceLang', type: 'string', description: 'source language' },
  { key: 'targetLang', type: 'string', description: 'target language' },
  { key: 'alternateTargetLang', type: 'string', description: 'alternate target language' },
  { key: 'trigger', type: 'string', description: 'how the request started' },
  { key: 'sourceProcess', type: 'string', description: 'program the text came from' },
  { key: 'windowTitle', type: 'string', description: 'title of the source window' },
  { key: 'isOnline', type: 'boolean', description: 'the computer is online' },
  { key: 'extractedUrls', type: 'list', description: 'links in the text' },
  { key: 'extractedEmails', type: 'list', description: 'e-mail addresses in the text' },
  { key: 'browserUrl', type: 'string', description: 'address of the browser tab' },
  { key: 'browserTabTitle', type: 'string', description: 'title of the browser tab' },
];

const SCRIPTS: ReadonlyArray<[string, RegExp]> = [
  ['latin', /\p{Script=Latin}/u],
  ['han', /\p{Script=Han}/u],
  ['hiragana', /\p{Script=Hiragana}/u],
  ['katakana', /\p{Script=Katakana}/u],
  ['hangul', /\p{Script=Hangul}/u],
  ['cyrillic', /\p{Script=Cyrillic}/u],
  ['greek', /\p{Script=Greek}/u],
  ['arabic', /\p{Script=Arabic}/u],
  ['hebrew', /\p{Script=Hebrew}/u],
  ['thai', /\p{Script=Thai}/u],
  ['devanagari', /\p{Script=Devanagari}/u],
];

/** The writing systems present in a text, in a fixed order. */
export function scriptTypesOf(text: string): string[] {
  return SCRIPTS.filter(([, pattern]) => pattern.test(text)).map(([name]) => name);
}

export interface UsageRecord {
  /** Bucket rules: the start of the current window and its count. */
  bucketStart?: number;
  count?: number;
  /** Sliding rules: the times of the calls still inside the window. */
  timestamps?: number[];
}

const WINDOW_MS: Record<UsageLimitRule['window'], number> = {
  minute: 60_000,
  hour: 3_600_000,
  day: 86_400_000,
  month: 30 * 86_400_000,
};

export function windowStart(rule: UsageLimitRule, now: number): number {
  return Math.floor(now / WINDOW_MS[rule.window]) * WINDOW_MS[rule.window];
}

/** Uses counted against a rule at `now`. */
export function usageCount(rule: UsageLimitRule, record: UsageRecord | undefined, now: number): number {
  if (!record) return 0;
  if (rule.mode === 'sliding') return (record.timestamps ?? []).filter((t) => t > now - WINDOW_MS[rule.window]).length;
  return record.bucketStart === windowStart(rule, now) ? (record.count ?? 0) : 0;
}

/** The record after one more use. */
export function incrementUsage(rule: UsageLimitRule, record: UsageRecord | undefined, now: number): UsageRecord {
  if (rule.mode === 'sliding') {
    const kept = (record?.timestamps ?? []).filter((t) => t > now - WINDOW_MS[rule.window]);
    return { timestamps: [...kept, now] };
  }
  const start = windowStart(rule, now);
  return { bucketStart: start, count: record?.bucketStart === start ? (record.count ?? 0) + 1 : 1 };
}

export interface ConditionOutcome {
  passed: boolean;
  reason?: { field: string; expected: unknown; actual: unknown };
}

type Test = Conditions[string];

function isObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

function measure(value: unknown): number | null {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' || Array.isArray(value)) return value.length;
  return null;
}

function check(test: Test, actual: unknown): boolean {
  if (typeof test === 'boolean') return Boolean(actual) === test;
  if (!isObject(test)) return false;
  if ('min' in test || 'max' in test) {
    const n = measure(actual);
    if (n === null) return false;
    if (typeof test.min === 'number' && n < test.min) return false;
    if (typeof test.max === 'number' && n > test.max) return false;
    return true;
  }
  if ('in' in test || 'notIn' in test) {
    const values = Array.isArray(actual) ? actual : [actual];
    if (Array.isArray(test.in) && !values.some((v) => (test.in as unknown[]).includes(v))) return false;
    if (Array.isArray(test.notIn) && values.some((v) => (test.notIn as unknown[]).includes(v))) return false;
    return true;
  }
  if ('any' in test || 'all' in test) {
    const present = Array.isArray(actual) ? actual : [];
    if (Array.isArray(test.any) && test.any.length > 0 && !test.any.some((s) => present.includes(s))) return false;
    if (Array.isArray(test.all) && !test.all.every((s) => present.includes(s))) return false;
    return true;
  }
  return true;
}

/**
 * Runs every test of `conditions` on the context, then the usage limits; the
 * first failure names its field (`usageLimits.<rule id>` for a limit).
 */
export function evaluateConditions(
  conditions: Conditions | null | undefined,
  context: Record<string, unknown>,
  options: { usageLimits?: UsageLimitRule[]; usageRecords?: Record<string, UsageRecord>; now?: number } = {},
): ConditionOutcome {
  for (const [field, test] of Object.entries(conditions ?? {})) {
    const actual = field === 'scriptTypes' && context.scriptTypes === undefined && typeof context.text === 'string'
      ? scriptTypesOf(context.text)
      : context[field];
    if (!check(test, actual)) return { passed: false, reason: { field, expected: test, actual: actual ?? null } };
  }
  const now = options.now ?? Date.now();
  for (const rule of options.usageLimits ?? []) {
    const used = usageCount(rule, options.usageRecords?.[rule.id], now);
    if (used >= rule.max) return { passed: false, reason: { field: `usageLimits.${rule.id}`, expected: rule.max, actual: used } };
  }
  return { passed: true };
}

/** A condition as a short text, such as "textLength ≤ 5000" or "scriptTypes any of han, hiragana". */
export function describeCondition(field: string, test: Test): string {
  if (typeof test === 'boolean') return test ? field : `not ${field}`;
  const parts: string[] = [];
  const t = test as Record<string, unknown>;
  if (typeof t.min === 'number') parts.push(`${field} ≥ ${t.min}`);
  if (typeof t.max === 'number') parts.push(`${field} ≤ ${t.max}`);
  if (Array.isArray(t.in)) parts.push(`${field} one of ${t.in.join(', ')}`);
  if (Array.isArray(t.notIn)) parts.push(`${field} none of ${t.notIn.join(', ')}`);
  if (Array.isArray(t.any)) parts.push(`${field} any of ${t.any.join(', ')}`);
  if (Array.isArray(t.all)) parts.push(`${field} all of ${t.all.join(', ')}`);
  return parts.join(' and ') || field;
}
