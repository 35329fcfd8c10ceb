// What the history and library areas plug into the main window: the services
// behind the `history.` and `library.` commands, the library request of other
// windows, and the pages of the History tab, the library and the statistics.
import { provideCommandServices } from '../command-bus/registrations/services';
import { libraryBusService } from '../library/bus-service';
import { requestNavigation } from '../shell/main-window/navigation-store';
import { historyBusService } from './bus-service';

export function installHistoryAndLibrary(): void {
  provideCommandServices({
    history: historyBusService(),
    library: libraryBusService(),
    navigation: { openLibrary: () => requestNavigation('library') },
  });
}
