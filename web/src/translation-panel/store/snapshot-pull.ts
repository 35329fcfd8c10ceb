// A snapshot pull shared per key (a correlation or session id): a request
// while one runs only raises the revision it must reach, and one more pull
// follows when the snapshot came back behind a revision asked for meanwhile.
export interface SharedPullOptions<S extends { revision: number }> {
  fetch(key: string): Promise<S | null>;
  apply(key: string, snapshot: S): void;
  /** False when the window caught up by itself while the pull ran. */
  stillBehind?(key: string, wanted: number): boolean;
  onError(error: unknown): void;
}

export function createSharedSnapshotPull<S extends { revision: number }>(options: SharedPullOptions<S>): (key: string, revision: number) => Promise<void> {
  const running = new Map<string, { wanted: number; raised: boolean; done: Promise<void> }>();
  return function pull(key: string, revision: number): Promise<void> {
    const slot = running.get(key);
    if (slot) {
      if (revision > slot.wanted) {
        slot.wanted = revision;
        slot.raised = true;
      }
      return slot.done;
    }
    const own = { wanted: revision, raised: false, done: Promise.resolve() };
    running.set(key, own);
    own.done = (async () => {
      try {
        for (;;) {
          own.raised = false;
          const snapshot = await options.fetch(key);
          if (snapshot) options.apply(key, snapshot);
          if (!snapshot || snapshot.revision >= own.wanted || !own.raised) break;
          if (options.stillBehind && !options.stillBehind(key, own.wanted)) break;
        }
      } catch (error) {
        options.onError(error);
      } finally {
        running.delete(key);
      }
    })();
    return own.done;
  };
}
