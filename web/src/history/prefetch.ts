// Loads started before a page mounts, handed to it once; and the busy keys
// that drive the main window's loading bar.
import { useEffect } from 'react';
import { beginLoading } from '../shell/main-window/loading-store';
import { loadStatistics, loadTimeFlowDateSummary, loadTimeFlowPage, loadTimeFlowStats } from './loaders';
import type { StatisticsWindow } from './service';

export const PREFETCH_LIFETIME_MS = 5_000;
export const HISTORY_PREFETCH_KEYS = {
  page: 'history:page',
  todayCount: 'history:todayCount',
  languages: 'history:languages',
  dateSummary: 'history:dateSummary',
} as const;
export const STATISTICS_PREFETCH_KEYS = { data: 'statistics:data' } as const;

const kept = new Map<string, Promise<unknown>>();

export function startPrefetch<T>(key: string, load: () => Promise<T>): Promise<T> {
  const promise = load();
  kept.set(key, promise);
  const forget = () =>
    setTimeout(() => {
      if (kept.get(key) === promise) kept.delete(key);
    }, PREFETCH_LIFETIME_MS);
  promise.then(forget, forget);
  return promise;
}

export function takePrefetch<T>(key: string): Promise<T> | null {
  const promise = kept.get(key) as Promise<T> | undefined;
  kept.delete(key);
  return promise ?? null;
}

export function clearPrefetchForTests(): void {
  kept.clear();
}

/** Page 1, the statistics and the day summary of the History tab, without filters. */
export function prefetchHistory(): void {
  startPrefetch(HISTORY_PREFETCH_KEYS.page, () => loadTimeFlowPage({ page: 1, filters: {} }));
  const stats = loadTimeFlowStats();
  startPrefetch(HISTORY_PREFETCH_KEYS.todayCount, () => stats.then((s) => s.todayCount));
  startPrefetch(HISTORY_PREFETCH_KEYS.languages, () => stats.then((s) => ({ sourceLangs: s.availableSourceLangs, targetLangs: s.availableTargetLangs })));
  startPrefetch(HISTORY_PREFETCH_KEYS.dateSummary, () => loadTimeFlowDateSummary({}));
  // The promises are kept for the page; a failure is reported when it takes them.
  for (const key of Object.values(HISTORY_PREFETCH_KEYS)) kept.get(key)?.catch(() => undefined);
}

export function prefetchStatistics(window: StatisticsWindow): void {
  startPrefetch(STATISTICS_PREFETCH_KEYS.data, () => loadStatistics(window)).catch(() => undefined);
}

/** Keeps `key` among the busy keys while `busy` is true. */
export function useBusyKey(_key: string, busy: boolean): void {
  useEffect(() => {
    if (!busy) return;
    return beginLoading();
  }, [busy]);
}
