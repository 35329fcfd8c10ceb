// Navigation through earlier translations from the input area: the first
// page of the history timeline, the shown entry and the way back to live.
import { useCallback, useEffect, useRef, useState } from 'react';
import { commandBus } from '../../command-bus/command-bus';
import { loadSidebarTimelinePage } from '../../history/loaders';
import { i18n } from '../../shell/i18n';
import { notifyUserError } from '../../shell/notify/notify-user-error';
import type { ResultItem } from '../panel-store';

export interface AggregatedService {
  capabilityInstanceRefKey: string | null;
  providerRefKey: string | null;
  capabilityDisplayLabel: string;
  status: 'done' | 'error';
  resultItems: ResultItem[] | null;
  resultText: string | null;
  failure: { message: string; details?: string } | null;
  translationId: string;
}

export interface AggregatedEntry {
  sourceId: string;
  targetLang: string;
  sourceText: string;
  sourceLang: string | null;
  lastActivityAt: number;
  services: AggregatedService[];
}

export interface HistoryNavigation {
  entries: AggregatedEntry[];
  currentIndex: number;
  current: AggregatedEntry | null;
  emptyVersion: number;
  canGoBack: boolean;
  canGoForward: boolean;
  goBack: () => Promise<void>;
  goForward: () => Promise<void>;
  restoreEntry: (entry: AggregatedEntry) => Promise<void>;
  resetToLatest: () => Promise<void>;
}

type Execute = (id: string, args?: unknown) => Promise<unknown>;

export const entryKey = (entry: Pick<AggregatedEntry, 'sourceId' | 'targetLang'>) => `${entry.sourceId}|${entry.targetLang}`;

function reportLoadFailure(error: unknown): void {
  console.error('[translation-history] load failed:', error);
  notifyUserError(i18n.t('history.loadFailed'), { dedupeKey: 'translation-history-load-failed' });
}

// One function for every render: a new default each render would change the
// loaders below, rerun the page load and render again, without end.
const executeOnBus: Execute = (id, args) => commandBus.execute(id, args);

export function useHistoryNavigation(historyVersion: number, execute: Execute = executeOnBus): HistoryNavigation {
  const [state, setState] = useState<{ entries: AggregatedEntry[]; currentIndex: number; current: AggregatedEntry | null; emptyVersion: number }>({
    entries: [],
    currentIndex: -1,
    current: null,
    emptyVersion: 0,
  });
  const stateRef = useRef(state);
  stateRef.current = state;

  const loadPage = useCallback(async (): Promise<AggregatedEntry[] | null> => {
    try {
      const page = await loadSidebarTimelinePage({ page: 1 });
      return (page.items as AggregatedEntry[] | undefined) ?? [];
    } catch (error) {
      reportLoadFailure(error);
      return null;
    }
  }, []);

  const fetchEntry = useCallback(
    async (item: AggregatedEntry): Promise<AggregatedEntry | null> => {
      try {
        const full = (await execute('history.getAggregatedEntry', { sourceId: item.sourceId, targetLang: item.targetLang })) as AggregatedEntry | null;
        return full ?? item;
      } catch (error) {
        reportLoadFailure(error);
        return null;
      }
    },
    [execute],
  );

  useEffect(() => {
    let live = true;
    void loadPage().then((entries) => {
      if (!live || !entries) return;
      setState((prev) => {
        if (!prev.current) return { ...prev, entries };
        const index = entries.findIndex((e) => entryKey(e) === entryKey(prev.current!));
        if (index >= 0) return { ...prev, entries, currentIndex: index, current: entries[index] };
        return { ...prev, entries, currentIndex: entries.length ? 0 : -1, current: entries[0] ?? null };
      });
    });
    return () => {
      live = false;
    };
  }, [historyVersion, loadPage]);

  const show = useCallback(
    async (index: number) => {
      const item = stateRef.current.entries[index];
      if (!item) return;
      const full = await fetchEntry(item);
      if (full) setState((prev) => ({ ...prev, currentIndex: index, current: full }));
    },
    [fetchEntry],
  );

  const { entries, currentIndex } = state;
  const canGoBack = entries.length > 0 && currentIndex < entries.length - 1;
  const canGoForward = state.current !== null;

  return {
    ...state,
    canGoBack,
    canGoForward,
    goBack: async () => {
      const s = stateRef.current;
      if (!(s.entries.length > 0 && s.currentIndex < s.entries.length - 1)) return;
      await show(s.currentIndex < 0 ? 0 : Math.min(s.entries.length - 1, s.currentIndex + 1));
    },
    goForward: async () => {
      const s = stateRef.current;
      if (!s.current || s.currentIndex < 0) return;
      if (s.currentIndex === 0) {
        setState((prev) => ({ ...prev, currentIndex: -1, current: null, emptyVersion: prev.emptyVersion + 1 }));
        return;
      }
      await show(s.currentIndex - 1);
    },
    restoreEntry: async (entry) => {
      const full = (await fetchEntry(entry)) ?? entry;
      setState((prev) => {
        const index = prev.entries.findIndex((e) => entryKey(e) === entryKey(full));
        if (index >= 0) {
          const next = [...prev.entries];
          next[index] = full;
          return { ...prev, entries: next, currentIndex: index, current: full };
        }
        return { ...prev, entries: [full, ...prev.entries], currentIndex: 0, current: full };
      });
    },
    resetToLatest: async () => {
      setState((prev) => ({ ...prev, currentIndex: -1, current: null }));
      const fresh = await loadPage();
      if (fresh) setState((prev) => ({ ...prev, entries: fresh }));
    },
  };
}
