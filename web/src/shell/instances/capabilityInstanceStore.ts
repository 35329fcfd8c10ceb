// The capability-instance store (capability-instances.json): one record per
// configured capability of a service instance, sorted by reference key. Only
// the main window writes it.
import { ItemsWriter } from './itemsWriter';
import { openStoreFile, recordStoreFailure, type KvMigration, type KvStore } from './kvLayer';
import { buildCapabilityRefKey, isCapabilityInstanceId } from './refs';
import { callListeners, deepCopy, windowLabelOrNull } from './util';

export const CAPABILITY_INSTANCE_SCHEMA_VERSION = 1;
export const CAPABILITY_INSTANCE_MIGRATIONS: KvMigration[] = [];
export const CAPABILITY_INSTANCE_STORE_FILE = 'capability-instances.json';
const ITEMS_KEY = 'items';
const LOG = '[capability-instance-repository]';

/** A capability instance; the fields besides these belong to the extension side. */
export interface CapabilityInstanceRecord {
  instanceId: string;
  capabilityInstanceId: string;
  capabilityInstanceRefKey: string;
  createdAt: number;
  updatedAt: number;
  entityVersion: number;
  [field: string]: unknown;
}

interface State {
  store: KvStore | null;
  writer: ItemsWriter | null;
  unsubscribe: (() => void) | null;
  healthy: boolean;
  items: CapabilityInstanceRecord[];
  warned: Set<'unhealthy' | 'non-main'>;
  listeners: Set<() => void>;
}

const state: State = {
  store: null,
  writer: null,
  unsubscribe: null,
  healthy: false,
  items: [],
  warned: new Set(),
  listeners: new Set(),
};

/** Throws when the record's id or reference key is not what its owner and id make. */
function check(record: CapabilityInstanceRecord, operation: string): void {
  if (!isCapabilityInstanceId(record?.capabilityInstanceId)) {
    throw new Error(`${LOG} ${operation} requires capabilityInstanceId`);
  }
  let expected: string;
  try {
    expected = buildCapabilityRefKey('service', record.instanceId, record.capabilityInstanceId);
  } catch {
    throw new Error(`${LOG} ${operation} received mismatched capabilityInstanceRefKey`);
  }
  if (record.capabilityInstanceRefKey !== expected) {
    throw new Error(`${LOG} ${operation} received mismatched capabilityInstanceRefKey`);
  }
}

function sorted(records: CapabilityInstanceRecord[]): CapabilityInstanceRecord[] {
  return [...records].sort((a, b) => a.capabilityInstanceRefKey.localeCompare(b.capabilityInstanceRefKey));
}

function checkedList(value: unknown, operation: string): CapabilityInstanceRecord[] {
  const records = Array.isArray(value) ? (deepCopy(value) as CapabilityInstanceRecord[]) : [];
  for (const r of records) check(r, operation);
  return sorted(records);
}

function differs(a: CapabilityInstanceRecord[], b: CapabilityInstanceRecord[]): boolean {
  if (a.length !== b.length) return true;
  return a.some(
    (r, i) =>
      r.capabilityInstanceRefKey !== b[i].capabilityInstanceRefKey ||
      r.entityVersion !== b[i].entityVersion ||
      r.updatedAt !== b[i].updatedAt,
  );
}

function notify(): void {
  callListeners(state.listeners, `${LOG} listener threw:`);
}

// A list that another window (or this one) committed to the file.
function receive(value: unknown, fromFileRead = false): void {
  const writer = state.writer;
  if (writer && (fromFileRead ? writer.judgeSnapshot() : writer.judge(value)) === 'stale') return;
  let next: CapabilityInstanceRecord[];
  try {
    next = checkedList(value, 'onChange');
  } catch (error) {
    console.error(`${LOG} ignored an invalid change:`, error);
    return;
  }
  if (!differs(state.items, next)) return;
  state.items = next;
  notify();
}

export async function initCapabilityInstanceStore(): Promise<void> {
  state.unsubscribe?.();
  state.unsubscribe = null;
  state.store = null;
  state.writer = null;
  state.healthy = false;
  try {
    const store = await openStoreFile(
      CAPABILITY_INSTANCE_STORE_FILE,
      CAPABILITY_INSTANCE_SCHEMA_VERSION,
      CAPABILITY_INSTANCE_MIGRATIONS,
    );
    state.items = checkedList(await store.get(ITEMS_KEY), 'initCapabilityInstanceStore');
    state.store = store;
    state.writer = new ItemsWriter(store, ITEMS_KEY);
    state.healthy = true;
    const off = await store.onChange((change) => {
      const items = change.entries.find(([key]) => key === ITEMS_KEY);
      if (items && state.store === store) receive(items[1]);
    });
    if (state.store === store) state.unsubscribe = off;
    else off();
  } catch (error) {
    state.store = null;
    state.writer = null;
    state.healthy = false;
    state.items = [];
    recordStoreFailure(CAPABILITY_INSTANCE_STORE_FILE, 'capability_instances_init', error);
    console.error('CapabilityInstance store initialization failed — writes disabled:', error);
  }
}

export function isCapabilityInstanceStoreHealthy(): boolean {
  return state.healthy;
}

export function capabilityInstanceGetAll(): CapabilityInstanceRecord[] {
  return deepCopy(state.items);
}

export function capabilityInstanceGetByInstance(instanceId: string): CapabilityInstanceRecord[] {
  return deepCopy(state.items.filter((r) => r.instanceId === instanceId));
}

export function capabilityInstanceGet(refKey: string): CapabilityInstanceRecord | undefined {
  const found = state.items.find((r) => r.capabilityInstanceRefKey === refKey);
  return found ? deepCopy(found) : undefined;
}

export function onCapabilityInstancesChange(listener: () => void): () => void {
  state.listeners.add(listener);
  return () => {
    state.listeners.delete(listener);
  };
}

function refusal(): 'unhealthy' | 'non-main' | null {
  if (!state.healthy || !state.store) return 'unhealthy';
  const label = windowLabelOrNull();
  if (label !== null && label !== 'main') return 'non-main';
  return null;
}

// Refused writes do nothing and warn once per kind of refusal.
function writable(operation: string): boolean {
  const refused = refusal();
  if (!refused) return true;
  if (!state.warned.has(refused)) {
    state.warned.add(refused);
    console.warn(
      refused === 'unhealthy'
        ? `${LOG} storage unhealthy, "${operation}" and subsequent writes are skipped`
        : `${LOG} non-main writer attempted "${operation}"; write skipped`,
    );
  }
  return false;
}

function requireWritable(): { store: KvStore; writer: ItemsWriter } {
  if (refusal() || !state.writer) throw new Error('Capability instance store is not writable');
  return { store: state.store!, writer: state.writer };
}

function persist(): void {
  const store = state.store!;
  state.writer!.write(deepCopy(state.items)).catch((error) => {
    recordStoreFailure(CAPABILITY_INSTANCE_STORE_FILE, 'capability_instances_persist', error);
    console.error(`${LOG} failed to persist items:`, error);
    // The page now holds a list the file lacks: take the file's list back.
    store.get(ITEMS_KEY).then((items) => receive(items, true), () => undefined);
  });
}

export function capabilityInstanceUpsert(record: CapabilityInstanceRecord): void {
  if (!writable('capabilityInstanceUpsert')) return;
  check(record, 'capabilityInstanceUpsert');
  const now = Date.now();
  const at = state.items.findIndex((r) => r.capabilityInstanceRefKey === record.capabilityInstanceRefKey);
  const held = at >= 0 ? state.items[at] : undefined;
  const given = Number.isInteger(record.entityVersion) && record.entityVersion >= 1 ? record.entityVersion : 1;
  const next: CapabilityInstanceRecord = {
    ...deepCopy(record),
    createdAt: held?.createdAt ?? (typeof record.createdAt === 'number' ? record.createdAt : now),
    updatedAt: now,
    entityVersion: held ? held.entityVersion + 1 : given,
  };
  const items = [...state.items];
  if (at >= 0) items[at] = next;
  else items.push(next);
  state.items = sorted(items);
  persist();
  notify();
}

function replacement(records: CapabilityInstanceRecord[]): CapabilityInstanceRecord[] {
  const copies = deepCopy(records).map((r) => ({
    ...r,
    entityVersion: Number.isInteger(r.entityVersion) && r.entityVersion >= 1 ? r.entityVersion : 1,
  }));
  for (const r of copies) check(r, 'capabilityInstanceBulkReplace');
  return sorted(copies);
}

export function capabilityInstanceBulkReplace(records: CapabilityInstanceRecord[]): void {
  if (!writable('capabilityInstanceBulkReplace')) return;
  state.items = replacement(records);
  persist();
  notify();
}

/** As capabilityInstanceBulkReplace, resolving once the file is saved; on failure nothing changes. */
export async function capabilityInstanceBulkReplaceDurably(records: CapabilityInstanceRecord[]): Promise<void> {
  const { store, writer } = requireWritable();
  const previous = state.items;
  state.items = replacement(records);
  let written = false;
  try {
    await writer.write(deepCopy(state.items));
    written = true;
    await store.flushNow();
  } catch (error) {
    state.items = previous;
    // The new list may already sit in the store service: write the old one back.
    if (written) persist();
    notify();
    throw error;
  }
  notify();
}

export async function capabilityInstanceFlushPendingWrites(): Promise<void> {
  const { store, writer } = requireWritable();
  await writer.settled();
  await store.flushNow();
}

function removeWhere(operation: string, drop: (r: CapabilityInstanceRecord) => boolean): void {
  if (!writable(operation)) return;
  const kept = state.items.filter((r) => !drop(r));
  if (kept.length === state.items.length) return;
  state.items = kept;
  persist();
  notify();
}

export function capabilityInstanceRemove(refKey: string): void {
  removeWhere('capabilityInstanceRemove', (r) => r.capabilityInstanceRefKey === refKey);
}

export function capabilityInstanceRemoveByInstance(instanceId: string): void {
  removeWhere('capabilityInstanceRemoveByInstance', (r) => r.instanceId === instanceId);
}
