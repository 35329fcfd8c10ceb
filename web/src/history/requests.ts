// The history request owner: one function per `history.` command. Outside the
// main window each call first waits for its own bus and the main window.
import { commandBus } from '../command-bus/command-bus';
import { waitForMainCommandBusReady } from '../shell/bootstrap/command-bus-ready';
import { currentWindowLabel } from '../host';
import type { AggregatedHistoryEntry, HistoryFilters, StatisticsResult, StatisticsWindow } from './service';
import type { HistoryGroupItem, Paged, SourceDetail, SourceListItem } from './service';

type Execute = (id: string, args?: unknown) => Promise<unknown>;

let execute: Execute = (id, args) => commandBus.execute(id, args);

/** Tests route the owner's commands elsewhere. */
export function setHistoryExecuteForTests(next: Execute | null): void {
  execute = next ?? ((id, args) => commandBus.execute(id, args));
}

async function send<T>(name: string, args?: unknown): Promise<T> {
  if (currentWindowLabel() !== 'main') {
    await commandBus.ready;
    await waitForMainCommandBusReady();
  }
  return (await execute(`history.${name}`, args)) as T;
}

interface PageRequest {
  page: number;
  pageSize: number;
  filters: HistoryFilters;
}

export const historyRequests = {
  getAggregatedTimeline: (args: PageRequest) => send<Paged<AggregatedHistoryEntry>>('getAggregatedTimeline', args),
  getAggregatedEntry: (args: { sourceId: string; targetLang: string | null }) => send<AggregatedHistoryEntry | null>('getAggregatedEntry', args),
  getAggregatedTimeFlow: (args: PageRequest) => send<Paged<HistoryGroupItem>>('getAggregatedTimeFlow', args),
  getDateSummary: (filters: HistoryFilters) => send<Array<{ date: string; count: number }>>('getDateSummary', filters),
  getTodayCount: () => send<number>('getTodayCount'),
  getDistinctLangs: () => send<{ sourceLangs: string[]; targetLangs: Array<string | null> }>('getDistinctLangs'),
  deleteTranslationGroup: (args: { sourceId: string; targetLang: string | null; mode: string }) => send<void>('deleteTranslationGroup', args),
  clearSourceHistory: () => send<void>('clearSourceHistory'),
  getSourceHistoryPage: (args: PageRequest) => send<Paged<SourceListItem>>('getSourceHistoryPage', args),
  deleteSourceHistory: (args: { sourceId: string }) => send<void>('deleteSourceHistory', args),
  getDistinctTargetLangs: () => send<Array<string | null>>('getDistinctTargetLangs'),
  getSourceHistoryDetail: (args: { sourceId: string }) => send<SourceDetail | null>('getSourceHistoryDetail', args),
  deleteSingleTranslation: (args: { id: string }) => send<void>('deleteSingleTranslation', args),
  getStatistics: (window: StatisticsWindow) => send<StatisticsResult>('getStatistics', window),
  restore: (args: { id: string }) => send<void>('restore', args),
  notifyDeleted: (args: { ids: string[] }) => send<void>('notifyDeleted', args),
};
