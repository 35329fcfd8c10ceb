// Following the mutations that other windows commit to a store file: apply
// each one in revision order, and take a fresh snapshot whenever one was
// missed or two mutations share a revision.
import type { KvChange, KvPair, KvStore } from './kvLayer';

export interface FollowTarget {
  /** Replaces the state with a snapshot's entries. */
  replaceAll(entries: KvPair[]): void;
  /** Applies the entries of one mutation. */
  applyEntries(entries: KvPair[]): void;
}

export interface Follower {
  /** Resolves once the first snapshot is applied. */
  ready: Promise<void>;
  stop(): void;
}

export function followStore(store: KvStore, target: FollowTarget): Follower {
  let active = true;
  let lastRevision = 0;
  let lastMutation: string | null = null;
  let firstApplied = false;
  const early: KvChange[] = [];
  // Events are worked through one at a time, in arrival order.
  let queue: Promise<void> = Promise.resolve();

  const resync = async (cause: string | null) => {
    const snap = await store.snapshot();
    if (!active) return;
    target.replaceAll(snap.entries);
    lastRevision = Math.max(lastRevision, snap.revision);
    lastMutation = cause;
  };

  const handle = async (change: KvChange) => {
    if (change.revision < lastRevision) return;
    if (change.revision === lastRevision) {
      if (change.mutationId !== lastMutation) await resync(change.mutationId);
      return;
    }
    if (change.revision > lastRevision + 1) {
      await resync(change.mutationId);
      return;
    }
    target.applyEntries(change.entries);
    lastRevision = change.revision;
    lastMutation = change.mutationId;
  };

  const enqueue = (change: KvChange) => {
    queue = queue.then(() => (active ? handle(change) : undefined)).catch((error) => {
      console.error('[kv-follow] failed to apply a change:', error);
    });
  };

  let unsubscribe: (() => void) | null = null;
  const subscription = Promise.resolve(
    store.onChange((change) => {
      if (!active) return;
      if (firstApplied) enqueue(change);
      else early.push(change);
    }),
  ).then((off) => {
    if (active) unsubscribe = off;
    else off();
  });

  const ready = subscription
    .then(() => resync(null))
    .then(() => {
      firstApplied = true;
      for (const change of early.splice(0)) enqueue(change);
      return queue;
    });

  return {
    ready,
    stop() {
      active = false;
      unsubscribe?.();
      unsubscribe = null;
    },
  };
}
