// The local facade over `local.json`: per-machine state of this computer and
// its windows. Only keys that have been set are written.
import { useSyncExternalStore } from 'react';

import { LOCAL_APP_LOG_LEVELS, LOCAL_DEFAULTS, LOCAL_SCHEMA_VERSION, isLocalKey } from '../settings/defaults';
import { isLocalAppLogLevel, normalizeLocalValue } from '../settings/local-normalize';
import { sameValue } from '../settings/normalize';
import { ChangeFollower } from './follow-changes';
import { KvStoreAdapter, type KvAdapterOptions, type StoreEntries } from './kv-adapter';
import { recordMigrationFailure } from './migration-health';
import { runStoreMigrations, type StoreMigration } from './migrations';
import { STORE_BASELINE_GENERATION } from './records';
import { ValuesStore } from './values-state';

export { LOCAL_APP_LOG_LEVELS, LOCAL_DEFAULTS, LOCAL_SCHEMA_VERSION, isLocalAppLogLevel, normalizeLocalValue };
export const LOCAL_MIGRATIONS: StoreMigration[] = [];
export const LOCAL_FILE = 'local.json';

export interface LocalStoreOptions {
  adapter?: KvAdapterOptions;
}

const state = new ValuesStore();
let adapter: KvStoreAdapter | null = null;
let follower: ChangeFollower | null = null;
let generation = 0;
let running: Promise<void> | null = null;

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

export function initLocalStore(options: LocalStoreOptions = {}): Promise<void> {
  if (!running) {
    running = startLocalStore(options).finally(() => {
      running = null;
    });
  }
  return running;
}

export function isLocalStoreInitialized(): boolean {
  return adapter !== null;
}

function dropCurrent(): void {
  follower?.stop();
  follower = null;
  adapter?.dispose();
  adapter = null;
}

async function startLocalStore(options: LocalStoreOptions): Promise<void> {
  dropCurrent();
  const mine = ++generation;
  try {
    const opened = await KvStoreAdapter.create(LOCAL_FILE, LOCAL_SCHEMA_VERSION, options.adapter);
    await runStoreMigrations(opened, {
      storeName: 'local',
      currentVersion: LOCAL_SCHEMA_VERSION,
      migrations: LOCAL_MIGRATIONS,
      baselineGeneration: STORE_BASELINE_GENERATION,
    });
    state.replace(normalizedEntries((await opened.snapshot()).entries));
    const started = await ChangeFollower.start(opened, {
      replace: (entries) => state.replace(normalizedEntries(entries)),
      apply: (entries) => state.update((values) => applyEntries(values, entries)),
      isCurrent: () => generation === mine,
    });
    if (generation !== mine) {
      started.stop();
      opened.dispose();
      return;
    }
    adapter = opened;
    follower = started;
  } catch (error) {
    if (generation !== mine) return;
    recordMigrationFailure('kv', 'local', 'local_init', error);
    console.error('Local store initialization failed:', error);
    dropCurrent();
    state.replace(structuredClone(LOCAL_DEFAULTS) as Record<string, unknown>);
  }
}

/** The key's value, or its default when the state has none. */
export function localGet<T = unknown>(key: string): T {
  return (state.has(key) ? state.get(key) : LOCAL_DEFAULTS[key]) as T;
}

/** Normalises the value, writes it and sets the state. */
export async function localSet(key: string, value: unknown): Promise<void> {
  if (!adapter) throw new Error('Local store is not initialized');
  const normalized = normalizeLocalValue(key, value);
  await adapter.set(key, normalized);
  state.setMany([[key, normalized]]);
}

export async function localFlush(): Promise<void> {
  if (!adapter) throw new Error('Local store is not initialized');
  await adapter.flushNow();
}

export function localSubscribe(key: string, listener: (value: unknown) => void): () => void {
  return state.subscribeKey(key, () => listener(localGet(key)));
}

/** The key's value in a component; re-renders when it changes. */
export function useLocalValue<T = unknown>(key: string): T {
  return useSyncExternalStore(
    (onChange) => localSubscribe(key, onChange),
    () => localGet<T>(key),
  );
}

export async function localStoreIdle(): Promise<void> {
  await follower?.idle();
}

export function resetLocalStoreForTests(): void {
  generation += 1;
  dropCurrent();
  running = null;
  state.replace({});
}
