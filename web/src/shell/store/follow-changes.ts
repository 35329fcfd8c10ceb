// Keeps a facade's in-memory state in step with the mutations other windows
// commit: events are applied one at a time in arrival order; a gap or a second
// mutation with the same revision makes the follower take a fresh snapshot.
import type { KvStoreAdapter, StoreEntries } from './kv-adapter';

export interface FollowTarget {
  /** Replaces the state with a snapshot's entries (normalised as at start). */
  replace(entries: StoreEntries): void;
  /** Applies one mutation's entries (a removed key comes as undefined). */
  apply(entries: StoreEntries): void;
  /** False once the facade has moved on to another adapter or state. */
  isCurrent(): boolean;
}

interface ChangeEvent {
  entries: StoreEntries;
  mutationId: string;
  revision: number;
}

export class ChangeFollower {
  private lastRevision = 0;
  private lastMutationId: string | undefined;
  private chain: Promise<void>;
  private readonly unsubscribe: () => void;

  private constructor(private readonly adapter: KvStoreAdapter, private readonly target: FollowTarget) {
    // Subscribe first, then snapshot: events that arrive meanwhile queue behind it.
    this.unsubscribe = adapter.onChange((entries, mutationId, revision) =>
      this.enqueue(() => this.handle({ entries, mutationId, revision })),
    );
    this.chain = adapter.changesReady().then(() => this.resync(undefined));
  }

  /** Subscribes, applies the first snapshot, and follows from then on. */
  static async start(adapter: KvStoreAdapter, target: FollowTarget): Promise<ChangeFollower> {
    const follower = new ChangeFollower(adapter, target);
    await follower.chain;
    return follower;
  }

  get revision(): number {
    return this.lastRevision;
  }

  /** Resolves when every event received so far has been handled. */
  idle(): Promise<void> {
    return this.chain;
  }

  stop(): void {
    this.unsubscribe();
  }

  private enqueue(step: () => Promise<void> | void): void {
    this.chain = this.chain.then(step).catch((error) => {
      console.error(`[kv-store] failed to follow a change of ${this.adapter.fileName}:`, error);
    });
  }

  private async resync(causeMutationId: string | undefined): Promise<void> {
    const snapshot = await this.adapter.snapshot();
    if (!this.target.isCurrent()) return;
    this.target.replace(snapshot.entries);
    this.lastRevision = Math.max(this.lastRevision, snapshot.revision);
    this.lastMutationId = causeMutationId;
  }

  private async handle(event: ChangeEvent): Promise<void> {
    if (!this.target.isCurrent()) return;
    if (event.revision < this.lastRevision) return;
    if (event.revision === this.lastRevision) {
      if (event.mutationId !== this.lastMutationId) await this.resync(event.mutationId);
      return;
    }
    if (event.revision > this.lastRevision + 1) {
      await this.resync(event.mutationId);
      return;
    }
    this.target.apply(event.entries);
    this.lastRevision = event.revision;
    this.lastMutationId = event.mutationId;
  }
}
