// One store file opened by this page and kept in step with the other windows:
// the open/close lifecycle shared by the settings and local facades. A newer
// open voids an older one that is still running (generations).
import { useSyncExternalStore } from 'react';

import { ChangeFollower } from './follow-changes';
import { KvStoreAdapter, type KvAdapterOptions, type StoreEntries } from './kv-adapter';
import { recordMigrationFailure } from './migration-health';
import { runStoreMigrations, type StoreMigration } from './migrations';
import { STORE_BASELINE_GENERATION } from './records';
import { ValuesStore } from './values-state';

export interface FollowedStoreSpec {
  file: string;
  storeName: string;
  schemaVersion: number;
  migrations: StoreMigration[];
  defaults: Record<string, unknown>;
  /** Keys that a new baseline leaves as they are (values the host reads and users or installers write). */
  keptByBaseline?: readonly string[];
  /** Name of the failed step in the migration health record. */
  initStep: string;
  /** Console line of a failed open (the facade then serves the defaults). */
  failureMessage: string;
  notInitializedMessage: string;
  /** Reads the opened file into the state's values; may write corrections back. */
  load: (opened: KvStoreAdapter, state: ValuesStore) => Promise<void>;
  /** The state's values for a whole new snapshot of the file. */
  replaceWith: (entries: StoreEntries) => Record<string, unknown>;
  /** Applies changed entries to the values; true when anything changed. */
  apply: (values: Record<string, unknown>, entries: StoreEntries) => boolean;
}

type OpenHooks = Pick<FollowedStoreSpec, 'load' | 'replaceWith'>;

export class FollowedStore {
  readonly state = new ValuesStore();
  private adapter: KvStoreAdapter | null = null;
  private follower: ChangeFollower | null = null;
  private generation = 0;
  private running: Promise<void> | null = null;

  constructor(private readonly spec: FollowedStoreSpec) {}

  /**
   * Opens the file once at a time; a call while it runs waits for the running
   * one. `hooks` replace the spec's reading for this open.
   */
  init(adapterOptions?: KvAdapterOptions, hooks: Partial<OpenHooks> = {}): Promise<void> {
    if (!this.running) {
      const chosen: OpenHooks = { load: this.spec.load, replaceWith: this.spec.replaceWith, ...hooks };
      this.running = this.start(adapterOptions, chosen).finally(() => {
        this.running = null;
      });
    }
    return this.running;
  }

  isInitialized(): boolean {
    return this.adapter !== null;
  }

  requireAdapter(): KvStoreAdapter {
    if (!this.adapter) throw new Error(this.spec.notInitializedMessage);
    return this.adapter;
  }

  /** The key's value, or its default when the state has none. */
  get<T = unknown>(key: string): T {
    return (this.state.has(key) ? this.state.get(key) : this.spec.defaults[key]) as T;
  }

  subscribe(key: string, listener: (value: unknown) => void): () => void {
    return this.state.subscribeKey(key, () => listener(this.get(key)));
  }

  /** Waits until every change received so far is applied. */
  async idle(): Promise<void> {
    await this.follower?.idle();
  }

  /** Closes the store and forgets its state; for tests. */
  reset(): void {
    this.generation += 1;
    this.dropCurrent();
    this.running = null;
    this.state.replace({});
  }

  private dropCurrent(): void {
    this.follower?.stop();
    this.follower = null;
    this.adapter?.dispose();
    this.adapter = null;
  }

  private async start(adapterOptions: KvAdapterOptions | undefined, hooks: OpenHooks): Promise<void> {
    this.dropCurrent();
    const mine = ++this.generation;
    const spec = this.spec;
    try {
      const opened = await KvStoreAdapter.create(spec.file, spec.schemaVersion, adapterOptions);
      await runStoreMigrations(opened, {
        storeName: spec.storeName,
        currentVersion: spec.schemaVersion,
        migrations: spec.migrations,
        baselineGeneration: STORE_BASELINE_GENERATION,
        keptByBaseline: spec.keptByBaseline,
      });
      await hooks.load(opened, this.state);
      const started = await ChangeFollower.start(opened, {
        replace: (entries) => this.state.replace(hooks.replaceWith(entries)),
        apply: (entries) => this.state.update((values) => spec.apply(values, entries)),
        isCurrent: () => this.generation === mine,
      });
      if (this.generation !== mine) {
        started.stop();
        opened.dispose();
        return;
      }
      this.adapter = opened;
      this.follower = started;
    } catch (error) {
      if (this.generation !== mine) return;
      recordMigrationFailure('kv', spec.storeName, spec.initStep, error);
      console.error(spec.failureMessage, error);
      this.dropCurrent();
      this.state.replace(structuredClone(spec.defaults));
    }
  }
}

/** The key's value in a component; re-renders when it changes. */
export function useFollowedValue<T>(store: FollowedStore, key: string): T {
  return useSyncExternalStore(
    (onChange) => store.subscribe(key, onChange),
    () => store.get<T>(key),
  );
}
