// Streamed results reach the panel in bursts (ten services send hundreds a
// second) and each one applied re-renders the panel: while one render runs,
// the next results wait and then come in one apply, one render.

export interface ResultBatcher<T> {
  /** Applies at once when the last apply's render is a frame old, otherwise with the next batch. */
  push(item: T): void;
  /** Applies what waits now: before any other event, so that order holds. */
  flush(): void;
  /** Drops what waits. */
  cancel(): void;
}

export interface ResultBatcherOptions<T> {
  apply(item: T): void;
  frameMs?: number;
  now?: () => number;
}

export function createResultBatcher<T>({ apply, frameMs = 16, now = () => performance.now() }: ResultBatcherOptions<T>): ResultBatcher<T> {
  const waiting: T[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  let renderedAt = Number.NEGATIVE_INFINITY;
  const flush = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    if (waiting.length === 0) return;
    for (const item of waiting.splice(0)) apply(item);
    // The store's render runs in a microtask queued by the apply; this one follows it.
    queueMicrotask(() => (renderedAt = now()));
  };
  return {
    push(item) {
      waiting.push(item);
      if (timer) return;
      const wait = renderedAt + frameMs - now();
      if (wait <= 0) flush();
      else timer = setTimeout(flush, wait);
    },
    flush,
    cancel() {
      if (timer) clearTimeout(timer);
      timer = null;
      waiting.length = 0;
    },
  };
}
