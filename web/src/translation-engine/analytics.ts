// Analytics of translation requests: one "translation_triggered" and one
// "translation_completed" per request, through the `analytics.track` command.
import { hasUsableResults } from './resultItems';
import type { ResultEntry } from './types';

export type TerminalReason = 'completed' | 'superseded' | 'canceled';

export interface AnalyticsRecord {
  completed: boolean;
  correlationId: string;
  engineCount: number;
  startedAtMs: number;
  translationOrigin: string | null;
  triggered: boolean;
}

const ORIGINS: Record<string, string> = {
  keyboard: 'manual',
  'mini-retranslate': 'manual',
  clipboard: 'clipboard',
  ocr: 'ocr_capture',
  workflow: 'workflow',
  cursor_lookup: 'cursor_lookup',
  'cursor-lookup': 'cursor_lookup',
  'double-click': 'selection',
  'drag-select': 'selection',
  'long-press': 'selection',
  'shift-click-select': 'selection',
  'text-selection': 'selection',
  'triple-click': 'selection',
};

export function originFromTrigger(trigger: string | undefined | null): string | null {
  return ORIGINS[(trigger ?? '').trim().toLowerCase()] ?? null;
}

export function createAnalyticsRecord(correlationId: string, engineCount: number, origin: string | null): AnalyticsRecord {
  return { completed: false, correlationId, engineCount, startedAtMs: performance.now(), translationOrigin: origin, triggered: false };
}

/** The analytics bucket of a duration in milliseconds. */
export function durationBucket(ms: number): string {
  if (ms < 1000) return 'lt_1s';
  if (ms < 3000) return '1s_3s';
  if (ms < 10000) return '3s_10s';
  if (ms < 30000) return '10s_30s';
  return '30s_plus';
}

/** Sends analytics events; a failing send is ignored. */
export class TranslationAnalytics {
  constructor(private readonly bus: { execute(id: string, args?: unknown): Promise<unknown> }) {}

  private send(event: string, props: Record<string, unknown>): void {
    try {
      this.bus.execute('analytics.track', { event, props }).catch(() => undefined);
    } catch {
      // analytics never stops a translation
    }
  }

  triggered(record: AnalyticsRecord): void {
    if (record.triggered || record.translationOrigin === null) return;
    record.triggered = true;
    this.send('translation_triggered', { engine_count: record.engineCount, translation_origin: record.translationOrigin });
  }

  completed(record: AnalyticsRecord, entries: Iterable<ResultEntry>, reason: TerminalReason = 'completed', attempted?: number): void {
    if (record.completed) return;
    record.completed = true;
    if (record.translationOrigin === null) return;
    this.triggered(record);
    const e = Math.max(0, record.engineCount);
    const a = Math.min(e, Math.max(0, attempted ?? e));
    const usable = [...entries].filter((entry) => hasUsableResults(entry.results)).length;
    const s = Math.min(a, usable);
    const f = Math.max(0, a - s);
    const d = Math.max(0, Math.round(performance.now() - record.startedAtMs));
    this.send('translation_completed', {
      duration_bucket: durationBucket(d),
      duration_ms: d,
      engine_count: e,
      engine_failure_count: f,
      engine_success_count: s,
      has_usable_result: s > 0,
      result_bucket: s > 0 ? (f > 0 ? 'partial_success' : 'success') : reason !== 'completed' || a === 0 ? 'no_result' : 'failed',
      terminal_reason: reason,
      translation_origin: record.translationOrigin,
    });
  }
}
