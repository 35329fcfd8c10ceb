// Settings and local stores in memory for the panel's tests.
import { initLocalStore, initStore } from '../../shell/store';
import { resetLocalStoreForTests } from '../../shell/store/local-store';
import { MutationLock, TaskQueue } from '../../shell/store/mutation-lock';
import { resetSettingsStoreForTests } from '../../shell/store/settings-store';
import { MemoryStoreHost } from '../../shell/store/testing/memory-store-host';

export async function openMemoryStores(): Promise<void> {
  resetSettingsStoreForTests();
  resetLocalStoreForTests();
  const host = new MemoryStoreHost();
  const adapter = () => ({
    service: host.client('translation'),
    resolvePath: async (name: string) => host.pathOf(name),
    lock: new MutationLock(new TaskQueue()),
    onCloseRequested: () => () => {},
  });
  await initStore({ adapter: adapter(), preferredLanguages: ['en'] });
  await initLocalStore({ adapter: adapter() });
}
