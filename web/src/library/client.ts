// The library client, usable in any window: each function sends the
// `library.` command of its name; outside the main window it first waits for
// its own bus and the main window.
import { commandBus } from '../command-bus/command-bus';
import { currentWindowLabel } from '../host';
import { waitForMainCommandBusReady } from '../shell/bootstrap/command-bus-ready';
import type { EntryKey, LibraryEntry, ListOptions, UpsertEntryInput } from './library-entries';

type Execute = (id: string, args?: unknown) => Promise<unknown>;
let execute: Execute = (id, args) => commandBus.execute(id, args);

export function setLibraryExecuteForTests(next: Execute | null): void {
  execute = next ?? ((id, args) => commandBus.execute(id, args));
}

/** Sends a `library.` command; outside the main window once both buses are ready. */
export async function libraryExecute(id: string, args?: unknown): Promise<unknown> {
  if (currentWindowLabel() !== 'main') {
    await commandBus.ready;
    await waitForMainCommandBusReady();
  }
  return execute(id, args);
}

async function send<T>(name: string, args: unknown): Promise<T> {
  return (await libraryExecute(`library.${name}`, args)) as T;
}

export const libraryClient = {
  isStarred: (key: EntryKey) => send<boolean>('isStarred', key),
  getEntryByText: (key: EntryKey) => send<LibraryEntry | null>('getEntryByText', key),
  upsertEntry: (input: UpsertEntryInput) => send<{ entry: LibraryEntry; isNew: boolean; debounced: boolean }>('upsertEntry', input),
  deleteEntry: (id: string) => send<void>('deleteEntry', { id }),
  listEntries: (options: ListOptions) => send<{ items: LibraryEntry[]; total: number }>('listEntries', options),
  batchDeleteEntries: (ids: string[]) => send<number>('batchDeleteEntries', { ids }),
};

/** The loader of the service itself, so it loads on first use (main window only). */
export const loadLibraryService = () => import('./library-entries');
