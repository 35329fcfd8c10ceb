// The local facade over `local.json`: per-machine state of this computer and
// its windows. Only keys that have been set are written.
import { LOCAL_APP_LOG_LEVELS, LOCAL_DEFAULTS, LOCAL_SCHEMA_VERSION, isLocalKey } from '../settings/defaults';
import { isLocalAppLogLevel, normalizeLocalValue } from '../settings/local-normalize';
import { sameValue } from '../settings/normalize';
import { FollowedStore, useFollowedValue } from './followed-store';
import { type KvAdapterOptions, type StoreEntries } from './kv-adapter';
import { type StoreMigration } from './migrations';

export { LOCAL_APP_LOG_LEVELS, LOCAL_DEFAULTS, LOCAL_SCHEMA_VERSION, isLocalAppLogLevel, normalizeLocalValue };
export const LOCAL_MIGRATIONS: StoreMigration[] = [];
export const LOCAL_FILE = 'local.json';

export interface LocalStoreOptions {
  adapter?: KvAdapterOptions;
}

function normalizedEntries(entries: StoreEntries): Record<string, unknown> {
  const values: Record<string, unknown> = {};
  for (const [key, value] of entries) {
    if (isLocalKey(key) && value !== undefined) values[key] = normalizeLocalValue(key, value);
  }
  return values;
}

function applyEntries(values: Record<string, unknown>, entries: StoreEntries): boolean {
  let changed = false;
  for (const [key, value] of entries) {
    if (!isLocalKey(key)) continue;
    if (value === undefined) {
      if (key in values) {
        delete values[key];
        changed = true;
      }
      continue;
    }
    const next = normalizeLocalValue(key, value);
    if (sameValue(values[key], next)) continue;
    values[key] = next;
    changed = true;
  }
  return changed;
}

const local = new FollowedStore({
  file: LOCAL_FILE,
  storeName: 'local',
  schemaVersion: LOCAL_SCHEMA_VERSION,
  migrations: LOCAL_MIGRATIONS,
  defaults: LOCAL_DEFAULTS as Record<string, unknown>,
  initStep: 'local_init',
  failureMessage: 'Local store initialization failed:',
  notInitializedMessage: 'Local store is not initialized',
  load: async (opened, state) => state.replace(normalizedEntries((await opened.snapshot()).entries)),
  replaceWith: normalizedEntries,
  apply: applyEntries,
});
const state = local.state;

export function initLocalStore(options: LocalStoreOptions = {}): Promise<void> {
  return local.init(options.adapter);
}

export function isLocalStoreInitialized(): boolean {
  return local.isInitialized();
}

/** The key's value, or its default when the state has none. */
export function localGet<T = unknown>(key: string): T {
  return local.get<T>(key);
}

/** Normalises the value, writes it and sets the state. */
export async function localSet(key: string, value: unknown): Promise<void> {
  const adapter = local.requireAdapter();
  const normalized = normalizeLocalValue(key, value);
  await adapter.set(key, normalized);
  state.setMany([[key, normalized]]);
}

export async function localFlush(): Promise<void> {
  await local.requireAdapter().flushNow();
}

export function localSubscribe(key: string, listener: (value: unknown) => void): () => void {
  return local.subscribe(key, listener);
}

/** The key's value in a component; re-renders when it changes. */
export function useLocalValue<T = unknown>(key: string): T {
  return useFollowedValue<T>(local, key);
}

export async function localStoreIdle(): Promise<void> {
  await local.idle();
}

export function resetLocalStoreForTests(): void {
  local.reset();
}
