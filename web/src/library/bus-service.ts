// The main window's library area as the `library.` commands call it.
import { commandBus } from '../command-bus/command-bus';
import type { AreaService } from '../command-bus/registrations/services';
import { storeGet } from '../shell/store';
import type { LibraryDeps } from './library';
import * as entries from './library-entries';
import type { EntryKey, ListOptions, UpsertEntryInput } from './library-entries';

export const libraryDeps: LibraryDeps = {
  setting: (key) => storeGet(key),
  notifyChanged: (change) =>
    void commandBus.execute('library.notifyChanged', change).catch((error) => console.warn('[library] broadcast failed:', error)),
};

const obj = <T extends object>(args: unknown): T => (typeof args === 'object' && args !== null ? (args as T) : ({} as T));

export function libraryBusService(deps: LibraryDeps = libraryDeps): AreaService {
  return {
    isStarred: (args: EntryKey) => entries.isStarred(args),
    getEntryByText: (args: EntryKey) => entries.getEntryByText(args),
    upsertEntry: (args: UpsertEntryInput) => entries.upsertEntry(args, deps),
    deleteEntry: (args: { id: string }) => entries.deleteEntry(args, deps),
    getEntry: (args: unknown) => entries.getEntryById(obj<{ id: string }>(args).id),
    listEntries: (args: unknown) => entries.listEntries(obj<ListOptions>(args)),
    batchDeleteEntries: (args: unknown) => entries.batchDeleteEntries(obj<{ ids?: string[] }>(args).ids ?? [], deps),
    debugListEntries: (args: unknown) => {
      const { limit, search } = obj<{ limit?: number; search?: string }>(args);
      return entries.listEntries({ limit: limit ?? 50, sort: 'added-desc', filters: search ? { search } : {} });
    },
  };
}
