// The instance store (instances.json): the configured service instances of
// the extensions, and tombstones of removed ones, as one list under `items`.
import { followStore, type Follower } from './follow';
import { ItemsWriter } from './itemsWriter';
import { openStoreFile, recordStoreFailure, type KvMigration, type KvPair, type KvStore } from './kvLayer';
import { callListeners, deepCopy, stableJson } from './util';

export const INSTANCE_SCHEMA_VERSION = 1;
export const INSTANCE_MIGRATIONS: KvMigration[] = [];
export const INSTANCE_STORE_FILE = 'instances.json';
export const INSTANCE_TOMBSTONE_TTL_MS = 2_592_000_000; // 30 days
const ITEMS_KEY = 'items';

/** A service instance; the fields besides these belong to the extension side. */
export interface InstanceRecord {
  instanceId: string;
  updatedAt: number;
  [field: string]: unknown;
}

export interface InstanceTombstone {
  instanceId: string;
  deletedAt: number;
}

export type InstanceEntry = InstanceRecord | InstanceTombstone;

export function isTombstone(entry: InstanceEntry): entry is InstanceTombstone {
  return typeof (entry as InstanceTombstone).deletedAt === 'number' && !('updatedAt' in entry);
}

interface State {
  store: KvStore | null;
  writer: ItemsWriter | null;
  follower: Follower | null;
  healthy: boolean;
  warnedSkip: boolean;
  entries: InstanceEntry[];
  listeners: Set<() => void>;
}

const state: State = {
  store: null,
  writer: null,
  follower: null,
  healthy: false,
  warnedSkip: false,
  entries: [],
  listeners: new Set(),
};

function toEntries(value: unknown): InstanceEntry[] {
  if (!Array.isArray(value)) return [];
  return value.filter((e) => e && typeof e === 'object' && typeof e.instanceId === 'string') as InstanceEntry[];
}

function entryStamp(entry: InstanceEntry): number {
  return isTombstone(entry) ? entry.deletedAt : entry.updatedAt;
}

function differs(a: InstanceEntry[], b: InstanceEntry[]): boolean {
  if (a.length !== b.length) return true;
  return a.some((e, i) => e.instanceId !== b[i].instanceId || entryStamp(e) !== entryStamp(b[i]));
}

// A list that arrived from the file (a snapshot or a committed mutation).
function receive(value: unknown, fromSnapshot: boolean): void {
  const writer = state.writer;
  if (writer && (fromSnapshot ? writer.judgeSnapshot() : writer.judge(value)) === 'stale') return;
  const next = deepCopy(toEntries(value));
  const changed = differs(state.entries, next);
  state.entries = next;
  if (changed) callListeners(state.listeners, '[instance-store] listener threw:');
}

function applyPairs(pairs: KvPair[], wholeState: boolean): void {
  const items = pairs.find(([key]) => key === ITEMS_KEY);
  if (items) receive(items[1], wholeState);
  else if (wholeState) receive([], true);
}

export async function initInstanceStore(): Promise<void> {
  state.follower?.stop();
  state.follower = null;
  state.store = null;
  state.writer = null;
  state.healthy = false;
  try {
    const store = await openStoreFile(INSTANCE_STORE_FILE, INSTANCE_SCHEMA_VERSION, INSTANCE_MIGRATIONS);
    state.entries = toEntries(await store.get(ITEMS_KEY));
    const follower = followStore(store, {
      replaceAll: (pairs) => applyPairs(pairs, true),
      applyEntries: (pairs) => applyPairs(pairs, false),
    });
    state.follower = follower;
    state.store = store;
    state.writer = new ItemsWriter(store, ITEMS_KEY);
    state.healthy = true;
    await follower.ready;
  } catch (error) {
    state.follower?.stop();
    state.follower = null;
    state.store = null;
    state.writer = null;
    state.healthy = false;
    state.entries = [];
    recordStoreFailure(INSTANCE_STORE_FILE, 'instances_init', error);
    console.error('Instance store initialization failed — writes disabled:', error);
  }
}

export function isInstanceStoreHealthy(): boolean {
  return state.healthy;
}

export function instanceGetAll(): InstanceRecord[] {
  return deepCopy(state.entries.filter((e): e is InstanceRecord => !isTombstone(e)));
}

export function instanceGetRawEntries(): InstanceEntry[] {
  return deepCopy(state.entries);
}

export function onInstancesChange(listener: () => void): () => void {
  state.listeners.add(listener);
  return () => {
    state.listeners.delete(listener);
  };
}

// Unhealthy: the write is skipped, with one warning for the page's life.
function writable(operation: string): boolean {
  if (state.healthy && state.store) return true;
  if (!state.warnedSkip) {
    state.warnedSkip = true;
    console.warn(`[instance-store] storage unhealthy, "${operation}" and subsequent writes are silently skipped`);
  }
  return false;
}

function requireWritable(): { store: KvStore; writer: ItemsWriter } {
  if (!state.healthy || !state.store || !state.writer) throw new Error('Instance store is not writable');
  return { store: state.store, writer: state.writer };
}

function writeItems(): Promise<void> {
  return state.writer!.write(deepCopy(state.entries));
}

// Persists without making the caller wait; a failure reaches the health list.
function persist(): void {
  const store = state.store!;
  writeItems().catch((error) => {
    recordStoreFailure(INSTANCE_STORE_FILE, 'instances_persist', error);
    console.error('[instance-store] failed to persist items:', error);
    // The page now holds a list the file lacks: take the file's list back.
    store.get(ITEMS_KEY).then((items) => receive(items, true), () => undefined);
  });
}

export function instanceUpsert(record: InstanceRecord): void {
  if (!writable('instanceUpsert')) return;
  const next = { ...deepCopy(record), updatedAt: Date.now() };
  const at = state.entries.findIndex((e) => !isTombstone(e) && e.instanceId === record.instanceId);
  if (at >= 0) state.entries[at] = next;
  else state.entries.push(next);
  persist();
}

function replaceList(records: InstanceRecord[]): void {
  const now = Date.now();
  const held = new Map<string, InstanceRecord>();
  for (const e of state.entries) if (!isTombstone(e)) held.set(e.instanceId, e);
  const content = (r: InstanceRecord) => {
    const { updatedAt: _ignored, ...rest } = r;
    return stableJson(rest);
  };
  const tombstones = state.entries.filter(isTombstone);
  const next = records.map((r) => {
    const old = held.get(r.instanceId);
    return old && content(old) === content(r) ? old : { ...deepCopy(r), updatedAt: now };
  });
  state.entries = [...tombstones, ...next];
}

export function instanceBulkReplace(records: InstanceRecord[]): void {
  if (!writable('instanceBulkReplace')) return;
  replaceList(records);
  persist();
}

/** As instanceBulkReplace, resolving once the file is saved; on failure nothing changes. */
export async function instanceBulkReplaceDurably(records: InstanceRecord[]): Promise<void> {
  const { store } = requireWritable();
  const previous = state.entries;
  replaceList(records);
  let written = false;
  try {
    await writeItems();
    written = true;
    await store.flushNow();
  } catch (error) {
    state.entries = previous;
    // The new list may already sit in the store service: write the old one back.
    if (written) persist();
    throw error;
  }
}

export async function instanceFlushPendingWrites(): Promise<void> {
  const { store, writer } = requireWritable();
  await writer.settled();
  await store.flushNow();
}

/** Stores the entries exactly as given (records and tombstones). */
export function instanceReplaceRawEntries(entries: InstanceEntry[]): void {
  if (!writable('instanceReplaceRawEntries')) return;
  state.entries = deepCopy(entries);
  persist();
}

export function instanceRemove(instanceId: string): void {
  if (!writable('instanceRemove')) return;
  state.entries = state.entries.filter((e) => e.instanceId !== instanceId);
  state.entries.push({ instanceId, deletedAt: Date.now() });
  persist();
}

/** Drops tombstones older than 30 days; answers how many were dropped. */
export function instancePurgeExpiredTombstones(): number {
  if (!writable('instancePurgeExpiredTombstones')) return 0;
  const now = Date.now();
  const kept = state.entries.filter((e) => !isTombstone(e) || now - e.deletedAt <= INSTANCE_TOMBSTONE_TTL_MS);
  const dropped = state.entries.length - kept.length;
  if (dropped > 0) {
    state.entries = kept;
    persist();
  }
  return dropped;
}
