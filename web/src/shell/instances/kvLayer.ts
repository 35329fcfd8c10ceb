// The narrow slice of the settings store layer that these stores use. The
// layer itself (numbered mutations, commit records, debounced saves, schema
// stamping) lives in the store area; this file only names what is needed so
// the stores can be bound to it in one place and to a double in tests.
import { createStoreKvLayer } from './storeLayerBinding';

export type KvPair = [key: string, value: unknown];

export interface KvChange {
  entries: KvPair[];
  mutationId: string;
  revision: number;
}

export interface KvSnapshot {
  revision: number;
  entries: KvPair[];
}

/** One open store file (the layer's KV store adapter). */
export interface KvStore {
  /** The key's value at the current revision; undefined when absent. */
  get(key: string): Promise<unknown>;
  /** One mutation that sets one key. */
  set(key: string, value: unknown): Promise<void>;
  /** One mutation that sets several keys. */
  setMany(pairs: KvPair[]): Promise<void>;
  /** One mutation that removes the key when it has a value; whether it had one. */
  delete(key: string): Promise<boolean>;
  /** A consistent view: a revision and every visible data key at it. */
  snapshot(): Promise<KvSnapshot>;
  /** Every committed mutation of any window; returns the removal. */
  onChange(callback: (change: KvChange) => void): (() => void) | Promise<() => void>;
  /** Saves the file now. */
  flushNow(): Promise<void>;
}

export interface KvMigration {
  id: string;
  version: number;
  migrate(data: Record<string, unknown>): Record<string, unknown>;
}

export interface KvMigrationOptions {
  storeName: string;
  currentVersion: number;
  migrations: KvMigration[];
  baselineGeneration: string;
}

export interface KvLayer {
  open(fileName: string, schemaVersion: number): Promise<KvStore>;
  runMigrations(store: KvStore, options: KvMigrationOptions): Promise<void>;
  /** Adds a failure to the page's migration health list. */
  recordFailure(storeName: string, stepId: string, error: unknown): void;
  /** The baseline generation every store file is stamped with. */
  baselineGeneration: string;
}

let current: KvLayer | null = null;
let fallback: KvLayer | null = null;

/** Replaces the layer (tests); null goes back to the store layer. */
export function setKvLayer(layer: KvLayer | null): void {
  current = layer;
}

export function kvLayer(): KvLayer {
  if (current) return current;
  fallback ??= createStoreKvLayer();
  return fallback;
}

/** The name a store file goes by in the health list ("credentials" for credentials.json). */
export function storeNameOf(fileName: string): string {
  return fileName.replace(/\.json$/, '');
}

/** Opens a store file and brings its schema up to date. */
export async function openStoreFile(
  fileName: string,
  schemaVersion: number,
  migrations: KvMigration[],
): Promise<KvStore> {
  const layer = kvLayer();
  const store = await layer.open(fileName, schemaVersion);
  await layer.runMigrations(store, {
    storeName: storeNameOf(fileName),
    currentVersion: schemaVersion,
    migrations,
    baselineGeneration: layer.baselineGeneration,
  });
  return store;
}

export function recordStoreFailure(fileName: string, stepId: string, error: unknown): void {
  try {
    kvLayer().recordFailure(storeNameOf(fileName), stepId, error);
  } catch {
    // No layer, no health list: the caller logs the failure anyway.
  }
}
