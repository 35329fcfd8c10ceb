// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TranslationAnalytics, createAnalyticsRecord, originFromTrigger } from './analytics';
import { createStreamCallbacks, flushIntervalMs, StreamSnapshotKeeper, type StreamHost } from './stream';
import type { ResultEntry } from './types';

beforeEach(() => vi.spyOn(console, 'debug').mockImplementation(() => {}));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('stream callbacks', () => {
  it.each([
    [4, 100],
    [5, 500],
    [12, 1000],
  ])('%i sources flush every %i ms', (sources, ms) => {
    expect(flushIntervalMs(sources)).toBe(ms);
  });

  it('gives a reasoning item its thinking start and, when done, its thinking time', () => {
    vi.useFakeTimers({ now: 1_000 });
    const emitted: Array<{ event: string; payload: Record<string, unknown> }> = [];
    const keeper = new StreamSnapshotKeeper();
    keeper.begin('cid', { text: 't', sourceLang: null, targetLang: 'de' });
    const host: StreamHost = {
      entries: new Map<string, ResultEntry>(),
      isCurrent: () => true,
      nextRevision: (cid) => keeper.next(cid),
      emit: (event, payload) => emitted.push({ event, payload: payload as unknown as Record<string, unknown> }),
      countUsage: () => {},
    };
    const callbacks = createStreamCallbacks(host, 'cid', 1, { mode: 'translate' });
    callbacks.onStatus('s', 'loading');
    vi.setSystemTime(1_400);
    callbacks.onResult('s', { type: 'markdown', thinking: 'hmm', content: '' });
    vi.setSystemTime(2_000);
    callbacks.onResult('s', { type: 'markdown', thinking: 'hmm', content: 'Answer' });
    callbacks.onStatus('s', 'done');
    callbacks.cleanup();
    const results = emitted.filter((e) => e.event === 'translate:result').map((e) => e.payload.result);
    expect(results).toEqual([{ type: 'markdown', thinking: 'hmm', content: 'Answer', thinkingStartedAt: 1_000, thinkingDuration: 1_000 }]);
    expect(emitted.map((e) => e.event)).toEqual(['translate:status', 'translate:result', 'translate:status']);
  });
});

describe('analytics', () => {
  it.each([
    ['keyboard', 'manual'],
    [' Double-Click ', 'selection'],
    ['ocr', 'ocr_capture'],
    ['unknown', null],
  ])('trigger %j gives origin %j', (trigger, origin) => {
    expect(originFromTrigger(trigger)).toBe(origin);
  });

  it('completes a record once, after its trigger event, with the success and failure counts', () => {
    const execute = vi.fn().mockResolvedValue(null);
    const analytics = new TranslationAnalytics({ execute });
    const record = createAnalyticsRecord('c', 3, 'manual');
    const entries: ResultEntry[] = [
      { status: 'done', results: [{ type: 'text', text: 'a' }], failure: null },
      { status: 'error', results: [], failure: { message: 'x' } },
    ];
    analytics.completed(record, entries, 'completed', 2);
    analytics.completed(record, entries, 'canceled');
    expect(execute.mock.calls.map(([, args]) => args.event)).toEqual(['translation_triggered', 'translation_completed']);
    expect(execute.mock.calls[1][1].props).toMatchObject({
      engine_count: 3,
      engine_success_count: 1,
      engine_failure_count: 1,
      has_usable_result: true,
      result_bucket: 'partial_success',
      terminal_reason: 'completed',
      duration_bucket: 'lt_1s',
    });
    const silent = createAnalyticsRecord('d', 1, null);
    analytics.completed(silent, [], 'canceled');
    expect(execute).toHaveBeenCalledTimes(2);
  });
});
