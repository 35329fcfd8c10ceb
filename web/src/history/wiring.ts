// What the history and library areas plug into the main window: the services
// behind the `history.` and `library.` commands, the library request of other
// windows, and the pages of the History tab, the library and the statistics
// (each loaded on first display, showing nothing while it loads).
import { createElement, lazy, Suspense, type ComponentType, type ReactElement } from 'react';
import { provideCommandServices } from '../command-bus/registrations/services';
import { libraryBusService } from '../library/bus-service';
import { registerMainWindowIntegrations, registerSectionPage } from '../shell/main-window/integrations';
import { requestNavigation } from '../shell/main-window/navigation-store';
import { useTranslationHistoryPage } from '../translation-panel/settings/TranslationSettingsPage';
import { historyBusService } from './bus-service';
import { statisticsWindowFor } from '../statistics-page/range';
import { prefetchHistory, prefetchStatistics } from './prefetch';
import { capabilityHistoryUsage, clearCapabilityHistory } from './storage-usage';

function lazyPage(load: () => Promise<{ default: ComponentType }>): (props: object) => ReactElement {
  const Page = lazy(load);
  return function LazyPage() {
    return createElement(Suspense, { fallback: null }, createElement(Page));
  };
}

const LibraryPage = lazyPage(() => import('../library/LibraryPage').then((m) => ({ default: m.LibraryPage })));
const StatisticsPage = lazyPage(() => import('../statistics-page/StatisticsPage').then((m) => ({ default: m.StatisticsPage })));
const HistoryPage = lazyPage(() => import('./HistoryPage').then((m) => ({ default: m.HistoryPage })));

export function installHistoryAndLibrary(): void {
  provideCommandServices({
    history: historyBusService(),
    library: libraryBusService(),
    navigation: { openLibrary: () => requestNavigation('library') },
  });
  registerSectionPage('library', LibraryPage);
  registerSectionPage('statistics', StatisticsPage);
  useTranslationHistoryPage.setState({ Page: HistoryPage });
  registerMainWindowIntegrations({
    preloadHistory: prefetchHistory,
    preloadStatistics: () => prefetchStatistics(statisticsWindowFor('7d')),
    storage: { historyUsage: capabilityHistoryUsage, clearCapabilityHistory },
  });
}
