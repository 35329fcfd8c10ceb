import { describe, expect, it } from 'vitest';

import { describeCondition, evaluateConditions, incrementUsage, scriptTypesOf, usageCount } from './conditions';
import type { UsageLimitRule } from './manifest';

const context = {
  text: 'Hello 世界',
  textLength: 8,
  isSingleWord: false,
  sourceLang: 'en',
  targetLang: 'zh',
  extractedUrls: ['https://a.test'],
};

describe('evaluateConditions', () => {
  it.each([
    ['no conditions', undefined, true, undefined],
    ['a boolean', { isSingleWord: false }, true, undefined],
    ['a failing boolean', { isSingleWord: true }, false, 'isSingleWord'],
    ['a range', { textLength: { min: 1, max: 10 } }, true, undefined],
    ['a range above max', { textLength: { max: 5 } }, false, 'textLength'],
    ['a range on a list length', { extractedUrls: { min: 2 } }, false, 'extractedUrls'],
    ['in', { sourceLang: { in: ['en', 'de'] } }, true, undefined],
    ['notIn', { targetLang: { notIn: ['zh'] } }, false, 'targetLang'],
    ['script any', { scriptTypes: { any: ['han', 'hangul'] } }, true, undefined],
    ['script all', { scriptTypes: { all: ['latin', 'cyrillic'] } }, false, 'scriptTypes'],
    ['a missing key with a range', { wordCount: { min: 1 } }, false, 'wordCount'],
  ])('%s', (_label, conditions, passed, field) => {
    const outcome = evaluateConditions(conditions as never, context);
    expect(outcome.passed).toBe(passed);
    expect(outcome.reason?.field).toBe(field);
  });

  it('fails a usage limit that is used up, naming the rule', () => {
    const rule: UsageLimitRule = { id: 'daily', window: 'day', mode: 'bucket', max: 2 };
    const now = Date.UTC(2026, 11, 17, 12);
    let record = incrementUsage(rule, undefined, now);
    expect(evaluateConditions({}, context, { usageLimits: [rule], usageRecords: { daily: record }, now }).passed).toBe(true);
    record = incrementUsage(rule, record, now);
    expect(evaluateConditions({}, context, { usageLimits: [rule], usageRecords: { daily: record }, now }).reason?.field).toBe('usageLimits.daily');
    expect(usageCount(rule, record, now + 86_400_000)).toBe(0);
  });

  it('keeps only the timestamps inside a sliding window', () => {
    const rule: UsageLimitRule = { id: 'm', window: 'minute', mode: 'sliding', max: 5 };
    const record = incrementUsage(rule, { timestamps: [0, 50_000] }, 100_000);
    expect(record).toEqual({ timestamps: [50_000, 100_000] });
    expect(usageCount(rule, record, 100_000)).toBe(2);
  });
});

describe('condition helpers', () => {
  it('finds the scripts of a text', () => {
    expect(scriptTypesOf('Привет, 世界 and ひらがな')).toEqual(['latin', 'han', 'hiragana', 'cyrillic']);
  });

  it('describes conditions as text', () => {
    expect(describeCondition('textLength', { min: 1, max: 10 })).toBe('textLength ≥ 1 and textLength ≤ 10');
    expect(describeCondition('isOnline', false)).toBe('not isOnline');
  });
});
