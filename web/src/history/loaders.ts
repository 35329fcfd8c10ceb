// The history loaders the pages call, built on the request owner.
import { historyRequests as requests } from './requests';
import type { HistoryFilters, HistoryGroupItem, StatisticsWindow } from './service';

export const STREAM_PAGE_SIZE = 30;
export const SIDEBAR_PAGE_SIZE = 50;
export const FILTERS_DEBOUNCE_MS = 300;
export const END_OF_DAY_SECONDS = 86_399;

export interface GroupPage {
  items: HistoryGroupItem[];
  total: number;
  page: number;
  hasMore: boolean;
}

export interface TimeFlowStats {
  todayCount: number;
  langCount: number;
  availableSourceLangs: string[];
  availableTargetLangs: Array<string | null>;
}

export async function loadTimeFlowPage({ page, filters }: { page: number; filters: HistoryFilters }): Promise<GroupPage> {
  const reply = await requests.getAggregatedTimeFlow({ page, pageSize: STREAM_PAGE_SIZE, filters });
  return { items: reply.items, total: reply.total, page, hasMore: reply.items.length >= STREAM_PAGE_SIZE };
}

export async function loadSidebarTimelinePage({ page, search }: { page: number; search?: string }) {
  const reply = await requests.getAggregatedTimeline({ page, pageSize: SIDEBAR_PAGE_SIZE, filters: search ? { search } : {} });
  return { ...reply, page, hasMore: reply.items.length >= SIDEBAR_PAGE_SIZE };
}

export async function loadTimeFlowStats(): Promise<TimeFlowStats> {
  const [todayCount, langs] = await Promise.all([requests.getTodayCount(), requests.getDistinctLangs()]);
  return { todayCount, langCount: langs.targetLangs.length, availableSourceLangs: langs.sourceLangs, availableTargetLangs: langs.targetLangs };
}

export function loadTimeFlowDateSummary(filters: HistoryFilters = {}) {
  const only: HistoryFilters = {};
  if (filters.search) only.search = filters.search;
  if (filters.sourceLang) only.sourceLang = filters.sourceLang;
  if (filters.targetLang) only.targetLang = filters.targetLang;
  return requests.getDateSummary(only);
}

export const deleteTimeFlowItem = (item: Pick<HistoryGroupItem, 'sourceId' | 'targetLang' | 'mode'>) =>
  requests.deleteTranslationGroup({ sourceId: item.sourceId, targetLang: item.targetLang, mode: item.mode });
export const deleteTimeFlowItems = (items: Array<Pick<HistoryGroupItem, 'sourceId' | 'targetLang' | 'mode'>>) =>
  Promise.all(items.map(deleteTimeFlowItem));
export const clearTimeFlowHistory = () => requests.clearSourceHistory();
export const loadSourceHistoryPage = ({ page, filters }: { page: number; filters: HistoryFilters }) =>
  requests.getSourceHistoryPage({ page, pageSize: STREAM_PAGE_SIZE, filters });
export const loadDistinctTargetLangs = () => requests.getDistinctTargetLangs();
export const deleteSourceHistory = (sourceId: string) => requests.deleteSourceHistory({ sourceId });
export const deleteSourceHistories = (sourceIds: string[]) => Promise.all(sourceIds.map(deleteSourceHistory));
export const loadSourceHistoryDetail = (sourceId: string) => requests.getSourceHistoryDetail({ sourceId });
export const deleteSingleTranslation = (id: string) => requests.deleteSingleTranslation({ id });
export const restore = (id: string) => requests.restore({ id });
export const loadStatistics = (window: StatisticsWindow) => requests.getStatistics(window);

/** Tells every window that groups were deleted. */
export function broadcastHistoryDeleted(ids: string[]): void {
  requests.notifyDeleted({ ids }).catch((error) => console.warn('[history] notifyDeleted failed:', error));
}
