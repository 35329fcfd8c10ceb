import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildConditionContext, cachedHostReads, evaluateCondition, inTimeRange, matchesPattern, sentenceCount, wordCount } from './conditions';
import { checkPromptValue, PromptService } from './prompt';

const at = (hh: number, mm: number) => new Date(2026, 0, 1, hh, mm);

describe('conditions', () => {
  it('wraps a time range over midnight', () => {
    const range = { start: '22:00', end: '06:00' };
    expect([at(23, 30), at(5, 59), at(6, 0)].map((d) => inTimeRange(range, d))).toEqual([true, true, false]);
  });

  it('matches selection types by any listed type', async () => {
    const record = { selectionType: { url: true, number: true } };
    for (const [text, passed] of [
      ['42', true],
      ['example.org', true],
      ['this is a sentence.', false],
    ] as const) {
      const ctx = await buildConditionContext({ text }, [record]);
      expect(evaluateCondition(record, ctx).passed).toBe(passed);
    }
  });

  it('reports the first failing field in order and respects phases', async () => {
    const record = { triggerTypes: ['keyboard'], textLength: { min: 10 } };
    const ctx = await buildConditionContext({ text: 'short', trigger: 'drag-select' }, [record]);
    expect(evaluateCondition(record, ctx)).toEqual({ passed: false, reason: { field: 'triggerTypes', params: { trigger: 'drag-select' } } });
    expect(evaluateCondition(record, ctx, 'post-input')).toEqual({ passed: false, reason: { field: 'textLength.below_min', params: { min: 10, actual: 5 } } });
    expect(evaluateCondition({ usageLimits: [{ id: 'a', max: 0 }] }, ctx).passed).toBe(false);
    expect(evaluateCondition({ usageLimits: [{ id: 'a', max: 3 }], networkRequired: true }, ctx).passed).toBe(true);
  });

  it('measures words across scripts and keeps no regex position between tests', () => {
    expect(wordCount('hello 世界 world')).toBe(4);
    expect(sentenceCount('One. Two?! Three')).toBe(2);
    expect(matchesPattern('/ab/g', 'xxab')).toBe(true);
    expect(matchesPattern('/ab/g', 'xxab')).toBe(true);
    expect(matchesPattern('/(/', 'x')).toBe(false);
    expect(matchesPattern('NoTe', 'my notes')).toBe(true);
  });
});

describe('prompt sessions', () => {
  it('checks values by type and validation', () => {
    expect(checkPromptValue('number', { max: 10 }, '12')).toEqual({ ok: false, message: 'workflow.error.promptMax' });
    expect(checkPromptValue('boolean', undefined, 'TRUE')).toEqual({ ok: true, value: true });
    expect(checkPromptValue('text', { required: true }, '')).toEqual({ ok: false, message: 'workflow.error.promptRequired' });
    expect(checkPromptValue('list', undefined, '[1,2]')).toEqual({ ok: true, value: [1, 2] });
    expect(checkPromptValue('text', { options: [{ value: 'a' }] }, 'b')).toEqual({ ok: false, message: 'workflow.error.promptOptionMismatch' });
  });

  it('refuses a second cancel, keeps an invalid submit pending, and cancels at once on an aborted signal', async () => {
    const service = new PromptService({ open: async () => {}, close: async () => {} });
    const expression = { promptId: 'p', label: 'n', expectedType: 'number', validation: { max: 10 } };
    const base = { paramPath: '$.n', workflowId: 'w', runId: 'r', stepNodeId: 's', stepExecutableId: 'e' };
    const answer = service.request({ ...base, expression });
    const session = service.active()!;
    expect(service.submit(session.sessionId, session.revision, '12')).toEqual({ ok: false, reason: 'invalid-value', message: 'workflow.error.promptMax' });
    expect(service.cancel(session.sessionId, session.revision)).toEqual({ ok: true });
    expect(service.cancel(session.sessionId, session.revision)).toEqual({ ok: false, reason: 'session-completed' });
    expect(await answer).toMatchObject({ status: 'cancelled' });
    const controller = new AbortController();
    controller.abort();
    expect(await service.request({ ...base, expression, signal: controller.signal })).toMatchObject({ status: 'cancelled' });
  });
});

describe('cached host reads', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('keeps the browser context for 500 ms counted from the end of the read', async () => {
    vi.useFakeTimers();
    let calls = 0;
    const reads = cachedHostReads({
      readClipboard: async () => '',
      browserContext: () => {
        calls += 1;
        // A slow read: 800 ms, longer than the cache time itself.
        return new Promise((resolve) => setTimeout(() => resolve({ url: 'u', tabTitle: 't' }), 800));
      },
    });
    const first = reads.browserContext();
    await vi.advanceTimersByTimeAsync(800);
    expect(await first).toEqual({ url: 'u', tabTitle: 't' });
    await vi.advanceTimersByTimeAsync(200);
    await reads.browserContext();
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(300);
    void reads.browserContext();
    expect(calls).toBe(2);
  });

  it('shares a read in flight and turns null or a failure into no tab', async () => {
    let calls = 0;
    const answers: Array<() => Promise<unknown>> = [async () => null, async () => Promise.reject(new Error('x'))];
    const reads = cachedHostReads({
      readClipboard: async () => '',
      browserContext: () => {
        calls += 1;
        return answers[calls - 1]() as Promise<{ url: string | null; tabTitle: string | null }>;
      },
    });
    const [a, b] = await Promise.all([reads.browserContext(), reads.browserContext()]);
    expect(calls).toBe(1);
    expect(a).toEqual({ url: null, tabTitle: null });
    expect(b).toBe(a);
  });
});
