// What the statistics page computes from a statistics record before drawing it.
import type { LangCount, StatisticsResult } from '../history/statistics';

export const PALETTE = ['#6366f1', '#3b82f6', '#06b6d4', '#10b981', '#f59e0b', '#94a3b8'];

/** Halves upward, also below zero (Math.round does that). */
const roundHalfUp = (value: number) => Math.round(value);

export type ChangeTone = 'secondary' | 'success' | 'error';

export interface ChangeIndicator {
  text: string;
  tone: ChangeTone;
  trend: 'up' | 'down' | null;
}

/** The change against an empty period before; the page shows it in the interface language. */
export const NOT_APPLICABLE = 'N/A';

export function changeIndicator(value: number, compare: number): ChangeIndicator {
  if (compare === 0) return { text: value === 0 ? '—' : NOT_APPLICABLE, tone: 'secondary', trend: null };
  const percent = roundHalfUp(((value - compare) / compare) * 100);
  if (percent === 0) return { text: '—', tone: 'secondary', trend: null };
  return percent > 0 ? { text: `${percent}%`, tone: 'success', trend: 'up' } : { text: `${Math.abs(percent)}%`, tone: 'error', trend: 'down' };
}

export const perDay = (count: number, days: number) => roundHalfUp(count / days);

export interface PieSlice {
  name: string;
  value: number;
  color: string;
}

/** The first five entries as they come and one "Other" slice with the rest. */
export function pieSlices(distribution: LangCount[], nameOf: (lang: string | null) => string, otherName: string, colourOffset: number): PieSlice[] {
  const kept = distribution.slice(0, 5).map((entry) => ({ name: nameOf(entry.lang), value: entry.count }));
  const rest = distribution.slice(5);
  if (rest.length > 0) kept.push({ name: otherName, value: rest.reduce((sum, entry) => sum + entry.count, 0) });
  return kept.map((slice, i) => ({ ...slice, color: PALETTE[(i + colourOffset) % PALETTE.length] }));
}

/** Words and characters paired by position, labelled by the words' buckets. */
export function volumeSeries(data: StatisticsResult): Array<{ label: string; words: number; chars: number }> {
  return data.dailyWordsTrend.map((entry, i) => ({ label: entry.label, words: entry.words, chars: data.dailyCharsTrend[i]?.chars ?? 0 }));
}

/**
 * One line per capability; `liveName` gives a capability's name as the
 * program names it now (in the interface language), the stored name stands
 * in for one that is gone.
 */
export function capabilityLines(data: StatisticsResult, liveName: (refKey: string) => string | undefined = () => undefined) {
  return data.capabilitySeries.map((series, i) => ({
    key: series.capabilityInstanceRefKey,
    name: liveName(series.capabilityInstanceRefKey) || series.displayName,
    color: PALETTE[i % PALETTE.length],
    points: data.capabilityUsageTrend.map((bucket) => ({ label: String(bucket.label), value: Number(bucket[series.capabilityInstanceRefKey] ?? 0) })),
  }));
}
