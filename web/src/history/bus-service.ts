// The main window's history area as the `history.` commands call it: each
// function takes the argument object the command passes on.
import type { AreaService } from '../command-bus/registrations/services';
import * as history from './service';
import type { HistoryFilters, StatisticsWindow } from './service';

interface PageArgs {
  page?: number;
  pageSize?: number;
  filters?: HistoryFilters;
}

const obj = <T extends object>(args: unknown): T => (typeof args === 'object' && args !== null ? (args as T) : ({} as T));
const paged = (args: unknown, fallbackSize: number) => {
  const { page, pageSize, filters } = obj<PageArgs>(args);
  return [Number(page ?? 1), Number(pageSize ?? fallbackSize), filters ?? {}] as const;
};

export function historyBusService(): AreaService {
  return {
    getAggregatedTimeline: (args: unknown) => history.getAggregatedTimeline(...paged(args, 50)),
    getAggregatedEntry: (args: unknown) => {
      const { sourceId, targetLang } = obj<{ sourceId: string; targetLang?: string | null }>(args);
      return history.getAggregatedEntryById(sourceId, targetLang ?? null);
    },
    getAggregatedTimeFlow: (args: unknown) => history.getAggregatedTimeFlow(...paged(args, 30)),
    // Called with the filters themselves or with {filters}.
    getDateSummary: (args: unknown) => {
      const value = obj<HistoryFilters & { filters?: HistoryFilters }>(args);
      return history.getTranslationDateSummary(value.filters ?? value);
    },
    getTodayCount: () => history.getTranslationTodayCount(),
    getDistinctLangs: () => history.getNewTablesDistinctLangs(),
    getSourceHistoryPage: (args: unknown) => history.getSourceHistoryPage(...paged(args, 30)),
    getDistinctTargetLangs: () => history.getDistinctTargetLangs(),
    getSourceHistoryDetail: (args: unknown) => history.getSourceHistoryDetail(obj<{ sourceId: string }>(args).sourceId),
    getStatistics: (args: unknown) => history.getStatistics(obj<StatisticsWindow>(args)),
    getTranslationTimeFlow: (page: number, pageSize: number, filters: HistoryFilters = {}) => history.getTranslationTimeFlow(page, pageSize, filters),
    getTranslationSummaryById: (id: unknown) => history.getTranslationSummaryById(String(id)),
    search: async (args: unknown) => {
      const { query, limit } = obj<{ query?: string; limit?: number }>(args);
      return (await history.getTranslationTimeFlow(1, Number(limit ?? 10), { search: query ?? '' })).items;
    },
    deleteTranslationGroup: (args: unknown) => {
      const { sourceId, targetLang, mode } = obj<{ sourceId: string; targetLang?: string | null; mode: string }>(args);
      return history.deleteTranslationGroup(sourceId, targetLang ?? null, mode);
    },
    clearSourceHistory: () => history.clearSourceHistory(),
    deleteSourceHistory: (args: unknown) => history.deleteSourceHistory(obj<{ sourceId: string }>(args).sourceId),
    deleteSingleTranslation: (args: unknown) => history.deleteSingleTranslation(obj<{ id: string }>(args).id),
  };
}
