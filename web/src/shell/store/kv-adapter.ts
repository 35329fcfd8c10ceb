// The key-value adapter over one store file: every write is one numbered
// mutation with a commit record, rolled back when a step fails; readers see a
// key only once its mutation is committed; saves are debounced.
import { currentWindow } from '../../host';
import { recordMigrationFailure } from './migration-health';
import { MutationLock } from './mutation-lock';
import {
  LAST_MUTATION_KEY,
  REVISION_KEY,
  SCHEMA_GENERATION_KEY,
  UPDATED_AT_KEY,
  VERSION_KEY,
  assertDataKey,
  commitKeyFor,
  isMutationCommit,
  isReservedKey,
  isStoreEnvelope,
  makeCommit,
  makeDeletedEnvelope,
  makeEnvelope,
  revisionOf,
  visibleEntries,
  visibleValue,
  type MutationCommit,
} from './records';
import { hostStoreService, storeFilePath, type StoreChange, type StoreServiceClient } from './store-service';

export const SAVE_DEBOUNCE_MS = 100;
export const SNAPSHOT_ATTEMPTS = 5;

export type StoreEntries = Array<[string, unknown]>;
/** Entries of one committed mutation; a removed key comes with the value undefined. */
export type ChangeCallback = (entries: StoreEntries, mutationId: string, revision: number) => void;

export interface StoreSnapshot {
  revision: number;
  entries: StoreEntries;
}

export interface KvAdapterOptions {
  service?: StoreServiceClient;
  resolvePath?: (fileName: string) => Promise<string>;
  lock?: MutationLock;
  /** Registers a handler for the window's close request; answers its removal. */
  onCloseRequested?: (handler: () => void) => () => void;
}

/**
 * The window's close request (the host's close-requested event) and the page
 * going away: either way a pending save must run now.
 */
function windowCloseRequests(handler: () => void): () => void {
  if (typeof window === 'undefined') return () => {};
  window.addEventListener('pagehide', handler);
  window.addEventListener('beforeunload', handler);
  let stopHostEvent: Promise<() => void> | null = null;
  try {
    stopHostEvent = currentWindow().onCloseRequested(handler);
    stopHostEvent.catch(() => undefined);
  } catch {
    // No host transport (a page outside the program): the page events remain.
  }
  return () => {
    window.removeEventListener('pagehide', handler);
    window.removeEventListener('beforeunload', handler);
    stopHostEvent?.then((stop) => stop()).catch(() => undefined);
  };
}

function newWriterId(): string {
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

interface Subscription {
  callback: ChangeCallback;
  delivered: Set<string>;
}

export class KvStoreAdapter {
  readonly writerId = newWriterId();
  private mutationCounter = 0;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly subscriptions = new Set<Subscription>();
  private unlisten: Promise<() => void> | null = null;
  private deliveries: Promise<void> = Promise.resolve();
  private removeCloseHandler: () => void = () => {};

  private constructor(
    readonly fileName: string,
    readonly rid: number,
    private readonly service: StoreServiceClient,
    private readonly lock: MutationLock,
  ) {}

  static async create(fileName: string, schemaVersion = 1, options: KvAdapterOptions = {}): Promise<KvStoreAdapter> {
    const service = options.service ?? hostStoreService;
    const path = await (options.resolvePath ?? storeFilePath)(fileName);
    const rid = await service.load(path);
    const adapter = new KvStoreAdapter(fileName, rid, service, options.lock ?? new MutationLock());
    if ((await service.get(rid, VERSION_KEY)) === undefined) {
      await service.set(rid, VERSION_KEY, schemaVersion);
      await service.save(rid);
    }
    // Under the lock: another window's first mutation must not be reset to revision 0.
    await adapter.underLock(async (lock) => {
      if ((await service.get(rid, REVISION_KEY)) === undefined) {
        await service.set(rid, REVISION_KEY, 0, lock);
        adapter.scheduleSave();
      }
    });
    adapter.removeCloseHandler = (options.onCloseRequested ?? windowCloseRequests)(() => adapter.saveOnClose());
    return adapter;
  }

  // ---- reads -------------------------------------------------------------

  async get(key: string): Promise<unknown> {
    assertDataKey(key);
    return this.readAt(key, await this.currentRevision());
  }

  async has(key: string): Promise<boolean> {
    return (await this.get(key)) !== undefined;
  }

  async *iterator(): AsyncGenerator<[string, unknown]> {
    const { entries } = await this.snapshot();
    yield* entries;
  }

  /** A consistent view: the entries visible at one revision. */
  async snapshot(): Promise<StoreSnapshot> {
    for (let attempt = 0; attempt < SNAPSHOT_ATTEMPTS; attempt += 1) {
      const before = await this.currentRevision();
      const file = await this.readFile();
      const after = await this.currentRevision();
      if (before === after) return { revision: before, entries: visibleEntries(file, before) };
    }
    const revision = await this.currentRevision();
    return { revision, entries: visibleEntries(await this.readFile(), revision) };
  }

  async getVersion(): Promise<number> {
    const version = await this.service.get(this.rid, VERSION_KEY);
    return typeof version === 'number' ? version : 0;
  }

  async getSchemaGeneration(): Promise<string | undefined> {
    const generation = await this.service.get(this.rid, SCHEMA_GENERATION_KEY);
    return typeof generation === 'string' ? generation : undefined;
  }

  // ---- writes ------------------------------------------------------------

  async set(key: string, value: unknown): Promise<void> {
    await this.writeMutation([[key, value]], []);
  }

  async setMany(pairs: StoreEntries): Promise<void> {
    await this.writeMutation(pairs, []);
  }

  /** Removes a key that has a value; answers whether it had one. */
  async delete(key: string): Promise<boolean> {
    if (!(await this.has(key))) return false;
    await this.writeMutation([], [key]);
    return true;
  }

  /** Removes every data key of the file in one mutation and saves at once. */
  async clear(): Promise<void> {
    const file = await this.readFile();
    const keys = Object.keys(file).filter((key) => !isReservedKey(key));
    await this.writeMutation([], keys);
    await this.flushNow();
  }

  async setVersion(version: number): Promise<void> {
    await this.service.set(this.rid, VERSION_KEY, version);
    this.scheduleSave();
  }

  async setSchemaGeneration(generation: string): Promise<void> {
    await this.service.set(this.rid, SCHEMA_GENERATION_KEY, generation);
    this.scheduleSave();
  }

  /** Cancels a pending save and saves at once; a failure is recorded and thrown. */
  async flushNow(): Promise<void> {
    this.cancelPendingSave();
    try {
      await this.service.save(this.rid);
    } catch (error) {
      recordMigrationFailure('kv', this.fileName, 'flush', error);
      throw error;
    }
  }

  /** One mutation: sets `pairs`, removes `removals`, commits, and schedules a save. */
  async writeMutation(pairs: StoreEntries, removals: string[]): Promise<{ mutationId: string; revision: number } | null> {
    const sets = new Map<string, unknown>();
    for (const [key, value] of pairs) sets.set(key, value);
    const removed = [...new Set(removals)].filter((key) => !sets.has(key));
    const keys = [...sets.keys(), ...removed];
    if (keys.length === 0) return null;
    keys.forEach(assertDataKey);
    return this.underLock(async (lock) => {
      const storedRevision = await this.service.get(this.rid, REVISION_KEY);
      const revision = revisionOf(storedRevision) + 1;
      const mutationId = this.nextMutationId(revision);
      const commitKey = commitKeyFor(mutationId);
      const remembered = new Map<string, unknown>([[REVISION_KEY, storedRevision]]);
      for (const key of [...keys, LAST_MUTATION_KEY, UPDATED_AT_KEY]) {
        remembered.set(key, await this.service.get(this.rid, key));
      }
      try {
        for (const [key, value] of sets) {
          await this.service.set(this.rid, key, makeEnvelope(mutationId, keys, revision, value), lock);
        }
        for (const key of removed) await this.service.set(this.rid, key, makeDeletedEnvelope(mutationId, keys, revision), lock);
        const commit = makeCommit(mutationId, keys, revision);
        await this.service.set(this.rid, commitKey, commit, lock);
        await this.service.set(this.rid, REVISION_KEY, revision, lock);
        await this.service.set(this.rid, LAST_MUTATION_KEY, commit, lock);
        await this.service.set(this.rid, UPDATED_AT_KEY, Date.now(), lock);
      } catch (error) {
        await this.rollBack(commitKey, remembered, lock);
        throw error;
      }
      this.scheduleSave();
      return { mutationId, revision };
    });
  }

  // ---- change notification ----------------------------------------------

  /** Calls back once per mutation that any window commits to this file. */
  onChange(callback: ChangeCallback): () => void {
    const subscription: Subscription = { callback, delivered: new Set() };
    this.subscriptions.add(subscription);
    this.startListening();
    return () => {
      this.subscriptions.delete(subscription);
      if (this.subscriptions.size === 0) this.stopListening();
    };
  }

  /** Resolves once the adapter receives the store service's change events. */
  async changesReady(): Promise<void> {
    if (this.unlisten) await this.unlisten;
  }

  /** Drops the change listener and the close handler; a pending save runs now. */
  dispose(): void {
    this.saveOnClose();
    this.subscriptions.clear();
    this.stopListening();
    this.removeCloseHandler();
    this.removeCloseHandler = () => {};
  }

  hasPendingSave(): boolean {
    return this.saveTimer !== null;
  }

  // ---- internals -----------------------------------------------------------

  private nextMutationId(revision: number): string {
    this.mutationCounter += 1;
    return `${this.fileName}:${this.writerId}:${revision}:${this.mutationCounter}`;
  }

  private async currentRevision(): Promise<number> {
    return revisionOf(await this.service.get(this.rid, REVISION_KEY));
  }

  private async readFile(): Promise<Record<string, unknown>> {
    const file: Record<string, unknown> = {};
    for (const [key, value] of await this.service.entries(this.rid)) file[key] = value;
    return file;
  }

  private async readAt(key: string, revision: number): Promise<unknown> {
    const stored = await this.service.get(this.rid, key);
    if (!isStoreEnvelope(stored) || stored.revision > revision) {
      return visibleValue(stored, revision, () => undefined);
    }
    const commitKey = commitKeyFor(stored.mutationId);
    const named = await this.service.get(this.rid, commitKey);
    const last = await this.service.get(this.rid, LAST_MUTATION_KEY);
    return visibleValue(stored, revision, (k) => (k === commitKey ? named : k === LAST_MUTATION_KEY ? last : undefined));
  }

  /**
   * Runs `task` holding the page's lock and then the host's lock of the file,
   * which orders the writers of every window; `task` gets the host lock's token.
   */
  private underLock<T>(task: (lock: string) => Promise<T>): Promise<T> {
    return this.lock.run(this.fileName, async () => {
      const token = await this.service.lock(this.rid);
      try {
        return await task(token);
      } finally {
        await this.service.unlock(this.rid, token).catch((error) => {
          console.error(`[kv-store] failed to release the mutation lock of ${this.fileName}:`, error);
        });
      }
    });
  }

  private async rollBack(commitKey: string, remembered: Map<string, unknown>, lock: string): Promise<void> {
    const steps: Array<() => Promise<unknown>> = [() => this.service.delete(this.rid, commitKey, lock)];
    for (const [key, value] of remembered) {
      steps.push(() =>
        value === undefined ? this.service.delete(this.rid, key, lock) : this.service.set(this.rid, key, value, lock),
      );
    }
    for (const step of steps) {
      try {
        await step();
      } catch (error) {
        console.error(`[kv-store] rollback step failed for ${this.fileName}:`, error);
      }
    }
  }

  private scheduleSave(): void {
    if (this.saveTimer !== null) return;
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      this.service.save(this.rid).catch((error) => {
        recordMigrationFailure('kv', this.fileName, 'autosave', error);
        console.error(`[kv-store] failed to save ${this.fileName}:`, error);
      });
    }, SAVE_DEBOUNCE_MS);
  }

  private cancelPendingSave(): void {
    if (this.saveTimer === null) return;
    clearTimeout(this.saveTimer);
    this.saveTimer = null;
  }

  private saveOnClose(): void {
    if (this.saveTimer === null) return;
    this.cancelPendingSave();
    this.service.save(this.rid).catch((error) => recordMigrationFailure('kv', this.fileName, 'close_save', error));
  }

  private startListening(): void {
    if (this.unlisten) return;
    this.unlisten = this.service.onChange((change) => this.receive(change));
    this.unlisten.catch((error) => console.error(`[kv-store] failed to follow changes of ${this.fileName}:`, error));
  }

  private stopListening(): void {
    const pending = this.unlisten;
    this.unlisten = null;
    pending?.then((stop) => stop()).catch(() => undefined);
  }

  private receive(change: StoreChange): void {
    if (change.resourceId !== this.rid || change.key !== LAST_MUTATION_KEY || !change.exists) return;
    const commit = change.value;
    if (!isMutationCommit(commit)) return;
    this.deliveries = this.deliveries.then(() => this.deliver(commit)).catch((error) => {
      console.error(`[kv-store] failed to read a change of ${this.fileName}:`, error);
    });
  }

  private async deliver(commit: MutationCommit): Promise<void> {
    const waiting = [...this.subscriptions].filter((s) => !s.delivered.has(commit.mutationId));
    if (waiting.length === 0) return;
    for (const subscription of waiting) subscription.delivered.add(commit.mutationId);
    const entries: StoreEntries = [];
    for (const key of commit.keys) entries.push([key, await this.readAt(key, commit.revision)]);
    for (const subscription of waiting) {
      if (!this.subscriptions.has(subscription)) continue;
      try {
        subscription.callback(entries, commit.mutationId, commit.revision);
      } catch (error) {
        console.error(`[kv-store] change listener of ${this.fileName} failed:`, error);
      }
    }
  }
}
