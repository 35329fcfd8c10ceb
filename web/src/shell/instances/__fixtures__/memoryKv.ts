// Test doubles: a store file shared by several windows (each with its own
// adapter), and a host transport whose "credentials" service keeps secrets in
// a map. Both can be told to fail an operation.
import type { KvChange, KvLayer, KvPair, KvSnapshot, KvStore } from '../kvLayer';
import type { HostTransport } from '../../../host';

export const BASELINE = 'test-baseline';

type Op = 'set' | 'setMany' | 'delete' | 'flushNow' | 'snapshot' | 'get' | 'open';

export class MemoryFile {
  data = new Map<string, unknown>();
  saved: Record<string, unknown> | null = null;
  revision = 0;
  saves = 0;
  generation: string | null = null;
  private subscribers = new Set<(c: KvChange) => void>();
  private failures = new Map<Op, unknown[]>();
  private counter = 0;

  constructor(public readonly name: string, initial: Record<string, unknown> = {}) {
    for (const [k, v] of Object.entries(initial)) this.data.set(k, v);
  }

  /** The next `times` calls of `op` (any window) fail with `error`. */
  failNext(op: Op, error: unknown = new Error(`${op} failed`), times = 1): void {
    this.failures.set(op, [...(this.failures.get(op) ?? []), ...Array(times).fill(error)]);
  }

  check(op: Op): void {
    const queue = this.failures.get(op);
    if (queue && queue.length > 0) throw queue.shift();
  }

  commit(writer: string, pairs: KvPair[], removed: string[]): void {
    this.revision += 1;
    for (const [k, v] of pairs) this.data.set(k, structuredClone(v));
    for (const k of removed) this.data.delete(k);
    const change: KvChange = {
      entries: pairs.map(([k, v]) => [k, structuredClone(v)] as KvPair),
      mutationId: `${this.name}:${writer}:${this.revision}:${++this.counter}`,
      revision: this.revision,
    };
    // Delivered later, as host events are.
    for (const s of [...this.subscribers]) setTimeout(() => s(structuredClone(change)), 0);
  }

  subscribe(cb: (c: KvChange) => void): () => void {
    this.subscribers.add(cb);
    return () => this.subscribers.delete(cb);
  }

  /** Announces a change as if it had been committed (for ordering cases). */
  announce(change: KvChange): void {
    for (const s of [...this.subscribers]) setTimeout(() => s(structuredClone(change)), 0);
  }

  /** A write from outside any page (another window's adapter works as well). */
  external(pairs: KvPair[]): void {
    this.commit('external', pairs, []);
  }

  json(): Record<string, unknown> {
    return Object.fromEntries(this.data);
  }
}

export class MemoryAdapter implements KvStore {
  constructor(
    readonly file: MemoryFile,
    private readonly writer: string,
  ) {}
  async get(key: string) {
    this.file.check('get');
    return structuredClone(this.file.data.get(key));
  }
  async set(key: string, value: unknown) {
    this.file.check('set');
    this.file.commit(this.writer, [[key, value]], []);
  }
  async setMany(pairs: KvPair[]) {
    this.file.check('setMany');
    if (pairs.length > 0) this.file.commit(this.writer, pairs, []);
  }
  async delete(key: string) {
    this.file.check('delete');
    if (!this.file.data.has(key)) return false;
    this.file.commit(this.writer, [], [key]);
    return true;
  }
  async snapshot(): Promise<KvSnapshot> {
    this.file.check('snapshot');
    return { revision: this.file.revision, entries: structuredClone([...this.file.data.entries()]) };
  }
  onChange(cb: (c: KvChange) => void) {
    return this.file.subscribe(cb);
  }
  async flushNow() {
    this.file.check('flushNow');
    this.file.saves += 1;
    this.file.saved = structuredClone(this.file.json());
  }
}

export interface Failure {
  storeName: string;
  stepId: string;
  message: string;
}

/** A KV layer over named memory files; `window` names the writer of new adapters. */
export class MemoryLayer implements KvLayer {
  files = new Map<string, MemoryFile>();
  failures: Failure[] = [];
  baselineGeneration = BASELINE;
  window = 'main';

  file(name: string, initial?: Record<string, unknown>): MemoryFile {
    let f = this.files.get(name);
    if (!f) {
      f = new MemoryFile(name, initial);
      this.files.set(name, f);
    }
    return f;
  }
  async open(fileName: string) {
    const f = this.file(fileName);
    f.check('open');
    return new MemoryAdapter(f, this.window);
  }
  // The baseline wipe: a file of another generation loses its data keys.
  async runMigrations(store: KvStore, options: { baselineGeneration: string }) {
    const f = (store as MemoryAdapter).file;
    if (f.generation !== null && f.generation !== options.baselineGeneration) {
      for (const key of [...f.data.keys()]) await store.delete(key);
    }
    f.generation = options.baselineGeneration;
  }
  recordFailure(storeName: string, stepId: string, error: unknown) {
    this.failures.push({ storeName, stepId, message: error instanceof Error ? error.message : String(error) });
  }
}

/** A host transport whose credentials service keeps the secrets in `secrets`. */
export class MemoryHost implements HostTransport {
  secrets = new Map<string, string>();
  calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  label = 'main';
  unavailable: string | null = null;
  private failures = new Map<string, unknown[]>();

  /** The next `times` calls of `command` ("set", "delete", ...) fail with `error`. */
  failNext(command: string, error: unknown = 'Credential store error: locked', times = 1): void {
    this.failures.set(command, [...(this.failures.get(command) ?? []), ...Array(times).fill(error)]);
  }

  async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    this.calls.push({ cmd, args });
    const [, command] = /^plugin:credentials\|(.+)$/.exec(cmd) ?? [];
    if (!command) throw `unknown command ${cmd}`;
    if (this.label !== 'main') throw 'credential store is only available from the main window';
    if (this.unavailable) throw this.unavailable;
    const queue = this.failures.get(command);
    if (queue && queue.length > 0) throw queue.shift();
    switch (command) {
      case 'get_many':
        return Object.fromEntries((args.accounts as string[]).map((a) => [a, this.secrets.get(a) ?? null])) as T;
      case 'set':
        this.secrets.set(args.account as string, args.value as string);
        return null as T;
      case 'delete':
        this.secrets.delete(args.account as string);
        return null as T;
      case 'list':
        return [...this.secrets.keys()] as T;
      default:
        throw `unknown command ${cmd}`;
    }
  }
  async listen<T>(): Promise<() => void> {
    return () => undefined;
  }
  async emit(): Promise<void> {}
  windowLabel(): string {
    return this.label;
  }
}

/** Lets queued events and promise chains run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise((r) => setTimeout(r, 0));
}
