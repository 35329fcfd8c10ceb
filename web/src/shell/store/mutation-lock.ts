// Orders the writers of one store file inside a page: the web engine's
// exclusive lock and an in-page queue of the same name. Each window has its own
// lock manager, so the order across windows comes from the host's lock of the
// file (the store service's `lock`), which the adapter takes inside this one.

/** The part of the Web Locks API the store layer uses. */
export interface LockManagerLike {
  request<T>(name: string, options: { mode: 'exclusive' }, callback: () => Promise<T>): Promise<T>;
}

export const WEB_LOCKS_REQUIRED = 'Web Locks API is required for cross-window store writes';

export function mutationLockName(fileName: string): string {
  return `velnor:kv-store:${fileName}:mutation`;
}

/** An in-page queue per name: a task starts when the previous task of the name has settled. */
export class TaskQueue {
  private readonly tails = new Map<string, { tail: Promise<unknown>; pending: number }>();

  run<T>(name: string, task: () => Promise<T>): Promise<T> {
    const entry = this.tails.get(name) ?? { tail: Promise.resolve(), pending: 0 };
    const result = entry.tail.catch(() => undefined).then(task);
    entry.tail = result;
    entry.pending += 1;
    this.tails.set(name, entry);
    const settle = () => {
      entry.pending -= 1;
      if (entry.pending === 0 && this.tails.get(name) === entry) this.tails.delete(name);
    };
    result.then(settle, settle);
    return result;
  }

  /** Names with tasks queued or running. */
  activeNames(): string[] {
    return [...this.tails.keys()];
  }
}

type LockSource = { kind: 'manager'; manager: LockManagerLike } | { kind: 'queue-only' } | { kind: 'missing' };

let lockOverride: LockManagerLike | null | undefined;
let testFallback = true;

/**
 * Replaces the engine's lock service (tests share one between simulated
 * windows); null means "no lock service", undefined restores the default.
 */
export function setLockManagerForTests(manager: LockManagerLike | null | undefined): void {
  lockOverride = manager;
}

/**
 * Test runs (jsdom has no Web Locks) fall back to the in-page queue; a test of
 * the refusal itself switches that off.
 */
export function setTestLockFallback(enabled: boolean): void {
  testFallback = enabled;
}

function isTestRun(): boolean {
  return import.meta.env?.MODE === 'test';
}

function lockSource(): LockSource {
  if (lockOverride) return { kind: 'manager', manager: lockOverride };
  if (lockOverride === null) return testFallback && isTestRun() ? { kind: 'queue-only' } : { kind: 'missing' };
  if (typeof navigator === 'undefined') return { kind: 'queue-only' };
  const locks = (navigator as Navigator & { locks?: LockManagerLike }).locks;
  if (locks && typeof locks.request === 'function') return { kind: 'manager', manager: locks };
  return testFallback && isTestRun() ? { kind: 'queue-only' } : { kind: 'missing' };
}

const pageQueue = new TaskQueue();

export class MutationLock {
  constructor(private readonly queue: TaskQueue = pageQueue, private readonly manager?: LockManagerLike) {}

  run<T>(fileName: string, task: () => Promise<T>): Promise<T> {
    const name = mutationLockName(fileName);
    const source: LockSource = this.manager ? { kind: 'manager', manager: this.manager } : lockSource();
    if (source.kind === 'missing') return Promise.reject(new Error(WEB_LOCKS_REQUIRED));
    if (source.kind === 'queue-only') return this.queue.run(name, task);
    return source.manager.request(name, { mode: 'exclusive' }, () => this.queue.run(name, task));
  }
}

/** An in-memory exclusive lock service with the Web Locks semantics the layer needs. */
export function createMemoryLockManager(): LockManagerLike {
  const queue = new TaskQueue();
  return { request: (name, _options, callback) => queue.run(name, callback) };
}
