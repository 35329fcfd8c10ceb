// The periods the statistics page offers and the query window of each.
import type { StatisticsWindow } from '../history/statistics';

export type StatisticsRange = 'today' | '7d' | '30d' | '90d';
export const STATISTICS_RANGES: StatisticsRange[] = ['today', '7d', '30d', '90d'];
export const RANGE_DAYS: Record<StatisticsRange, number> = { today: 1, '7d': 7, '30d': 30, '90d': 90 };

/** The last span of the range up to now, and the span before it; "today" is the last 24 hours by the hour. */
export function statisticsWindowFor(range: StatisticsRange, nowMs = Date.now()): StatisticsWindow {
  const now = Math.floor(nowMs / 1000);
  const span = RANGE_DAYS[range] * 86_400;
  const from = now - span;
  return { from, to: now, compareFrom: from - span, compareTo: from - 1, hourly: range === 'today' };
}
