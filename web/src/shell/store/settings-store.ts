// The settings facade over `settings.json`: the user's settings with their
// defaults, first-start values and normalisation, following other windows.
import { DEFAULTS, SETTINGS_SCHEMA_VERSION, isSettingsKey } from '../settings/defaults';
import { preferredLanguages } from '../settings/languages';
import {
  ALTERNATE_TARGET_KEY,
  DEFAULT_TARGET_KEY,
  INPUT_MAX_ROWS_KEY,
  INPUT_MIN_ROWS_KEY,
  applySettingEntry,
  normalizeLoadedSettings,
  orderSettingEntries,
  settingWrites,
} from '../settings/normalize';
import { FollowedStore, useFollowedValue } from './followed-store';
import { KvStoreAdapter, type KvAdapterOptions } from './kv-adapter';
import { type StoreMigration } from './migrations';
import { type ValuesStore } from './values-state';

export { DEFAULTS, SETTINGS_SCHEMA_VERSION };
export const SETTINGS_MIGRATIONS: StoreMigration[] = [];
export const SETTINGS_FILE = 'settings.json';

export interface SettingsStoreOptions {
  adapter?: KvAdapterOptions;
  /** The window's preferred languages; the browser's by default. */
  preferredLanguages?: string[];
}

const settings = new FollowedStore({
  file: SETTINGS_FILE,
  storeName: 'settings',
  schemaVersion: SETTINGS_SCHEMA_VERSION,
  migrations: SETTINGS_MIGRATIONS,
  defaults: DEFAULTS as Record<string, unknown>,
  // The local command server's settings are the host's: written by hand or an
  // installer before the first start, and the home of the server's token.
  keptByBaseline: ['localCommand.server'],
  initStep: 'settings_init',
  failureMessage: 'Failed to initialize store, using defaults:',
  notInitializedMessage: 'Settings store is not initialized',
  load: (opened, values) => loadSettings(opened, values, preferredLanguages()),
  replaceWith: (entries) => normalizeLoadedSettings(entries, preferredLanguages()).values,
  apply: applyEntries,
});
const state = settings.state;

/** Opens `settings.json` once at a time; a call while it runs waits for the running one. */
export function initStore(options: SettingsStoreOptions = {}): Promise<void> {
  const preferred = options.preferredLanguages ?? preferredLanguages();
  return settings.init(options.adapter, {
    load: (opened, values) => loadSettings(opened, values, preferred),
    replaceWith: (entries) => normalizeLoadedSettings(entries, preferred).values,
  });
}

export async function ensureStoreInitialized(options: SettingsStoreOptions = {}): Promise<void> {
  if (!isStoreInitialized()) await initStore(options);
}

export function isStoreInitialized(): boolean {
  return settings.isInitialized();
}

const PAIRS = [
  [INPUT_MIN_ROWS_KEY, INPUT_MAX_ROWS_KEY],
  [DEFAULT_TARGET_KEY, ALTERNATE_TARGET_KEY],
];

async function writeBackChanged(target: KvStoreAdapter, changed: string[], values: Record<string, unknown>): Promise<void> {
  const written = new Set<string>();
  for (const key of changed) {
    if (written.has(key)) continue;
    const group = (PAIRS.find((pair) => pair.includes(key)) ?? [key]).filter((k) => changed.includes(k));
    group.forEach((k) => written.add(k));
    await target.setMany(group.map((k) => [k, values[k]]));
  }
}

/** Normalises the file's settings, writes corrections and first-start values back, and fills the state. */
async function loadSettings(opened: KvStoreAdapter, values: ValuesStore, preferred: string[]): Promise<void> {
  const loaded = normalizeLoadedSettings((await opened.snapshot()).entries, preferred);
  await writeBackChanged(opened, loaded.changed, loaded.values);
  values.replace(loaded.values);
  for (const key of loaded.missing) await opened.set(key, values.get(key));
}

function applyEntries(values: Record<string, unknown>, entries: Array<[string, unknown]>): boolean {
  let changed = false;
  for (const [key, value] of orderSettingEntries(entries)) changed = applySettingEntry(values, key, value) || changed;
  return changed;
}

function requireAdapter(): KvStoreAdapter {
  return settings.requireAdapter();
}

/** The key's value, or its default when the state has none. */
export function storeGet<T = unknown>(key: string): T {
  return settings.get<T>(key);
}

async function writePairs(target: KvStoreAdapter, writes: Array<[string, unknown]>): Promise<void> {
  if (writes.length === 1) await target.set(writes[0][0], writes[0][1]);
  else await target.setMany(writes);
}

/** Writes the value (and its pair) in one mutation, then sets the state. */
export async function storeSet(key: string, value: unknown): Promise<void> {
  const target = requireAdapter();
  const writes = settingWrites(key, value, storeGet);
  await writePairs(target, writes);
  state.setMany(writes);
}

/** Sets the state first, then writes; a failed write puts the previous values back. */
export async function storeSetOptimistic(key: string, value: unknown): Promise<void> {
  const target = requireAdapter();
  const writes = settingWrites(key, value, storeGet);
  const previous: Array<[string, unknown]> = writes.map(([k]) => [k, state.has(k) ? state.get(k) : undefined]);
  state.setMany(writes);
  try {
    await writePairs(target, writes);
  } catch (error) {
    state.setMany(previous);
    throw error;
  }
}

/** Removes the key and sets the state to its default. */
export async function storeDelete(key: string): Promise<void> {
  const target = requireAdapter();
  await target.delete(key);
  state.setMany([[key, isSettingsKey(key) ? structuredClone(DEFAULTS[key]) : undefined]]);
}

export async function storeFlush(): Promise<void> {
  await requireAdapter().flushNow();
}

/** Calls `listener` with the key's value whenever it changes; answers the unsubscribe function. */
export function storeSubscribe(key: string, listener: (value: unknown) => void): () => void {
  return settings.subscribe(key, listener);
}

/** The key's value in a component; re-renders when it changes. */
export function useStoreValue<T = unknown>(key: string): T {
  return useFollowedValue<T>(settings, key);
}

/** Waits until every change received so far is applied; for tests and diagnostics. */
export async function settingsStoreIdle(): Promise<void> {
  await settings.idle();
}

/** Closes the facade and forgets its state; for tests. */
export function resetSettingsStoreForTests(): void {
  settings.reset();
}
