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

// The commands are open to other windows and scripts: their arguments are
// checked here, before any of them reaches a query.

/** A count from 1: absent gives the fallback; 0, a negative or a fraction is refused. */
function countFromOne(name: string, value: unknown, fallback: number): number {
  if (value === undefined || value === null) return fallback;
  if (typeof value !== 'number' || !Number.isInteger(value)) throw new Error(`${name} must be a whole number`);
  if (value < 1) throw new Error(`${name} must be greater than 0`);
  return value;
}

function optionalText(name: string, value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined;
  if (typeof value !== 'string') throw new Error(`${name} must be a string`);
  return value;
}

function optionalSeconds(name: string, value: unknown): number | undefined {
  if (value === undefined || value === null) return undefined;
  if (typeof value !== 'number' || !Number.isFinite(value)) throw new Error(`${name} must be a number of seconds`);
  return value;
}

function checkedFilters(value: unknown): HistoryFilters {
  if (value === undefined || value === null) return {};
  if (typeof value !== 'object' || Array.isArray(value)) throw new Error('filters must be an object');
  const given = value as Record<string, unknown>;
  const filters: HistoryFilters = {
    search: optionalText('filters.search', given.search),
    sourceLang: optionalText('filters.sourceLang', given.sourceLang),
    targetLang: optionalText('filters.targetLang', given.targetLang),
    dateFrom: optionalSeconds('filters.dateFrom', given.dateFrom),
    dateTo: optionalSeconds('filters.dateTo', given.dateTo),
  };
  return Object.fromEntries(Object.entries(filters).filter(([, v]) => v !== undefined)) as HistoryFilters;
}

const paged = (args: unknown, fallbackSize: number) => {
  const { page, pageSize, filters } = obj<PageArgs>(args);
  return [countFromOne('page', page, 1), countFromOne('pageSize', pageSize, fallbackSize), checkedFilters(filters)] as const;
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
      return history.getTranslationDateSummary(checkedFilters(value.filters ?? value));
    },
    getTodayCount: () => history.getTranslationTodayCount(),
    getDistinctLangs: () => history.getNewTablesDistinctLangs(),
    getSourceHistoryPage: (args: unknown) => history.getSourceHistoryPage(...paged(args, 30)),
    getDistinctTargetLangs: () => history.getDistinctTargetLangs(),
    getSourceHistoryDetail: (args: unknown) => history.getSourceHistoryDetail(obj<{ sourceId: string }>(args).sourceId),
    getStatistics: (args: unknown) => history.getStatistics(obj<StatisticsWindow>(args)),
    // `history.getRecent` asks for page 1 of `limit` items.
    getTranslationTimeFlow: (page: unknown, limit: unknown, filters?: unknown) =>
      history.getTranslationTimeFlow(countFromOne('page', page, 1), countFromOne('limit', limit, 5), checkedFilters(filters)),
    getTranslationSummaryById: (id: unknown) => history.getTranslationSummaryById(String(id)),
    search: async (args: unknown) => {
      const { query, limit } = obj<{ query?: unknown; limit?: unknown }>(args);
      const search = optionalText('query', query) ?? '';
      return (await history.getTranslationTimeFlow(1, countFromOne('limit', limit, 10), { search })).items;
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
