// An in-memory stand-in for the host's store service, for tests: one store
// object per path shared by every simulated window, `store://change` events
// to every window, saves into a map of file texts, and fault injection.
import type { EventHandler, HostTransport } from '../../../host';
import { STORE_CHANGE_EVENT, createStoreServiceClient, type StoreServiceClient } from '../store-service';

interface OpenStore {
  rid: number;
  path: string;
  data: Map<string, unknown>;
  lock: LeasedLock;
}

/** The host's mutation lock of one file: granted in request order; a holder past its lease loses it. */
class LeasedLock {
  private holder: { token: string; deadline: number; timer: ReturnType<typeof setTimeout> } | null = null;
  private readonly waiters: Array<{ window: string; grant: (token: string) => void }> = [];
  private nextToken = 0;
  /** Holders whose lease was taken back, oldest first. */
  readonly takenBack: string[] = [];

  constructor(private readonly leaseMs: number) {}

  acquire(window: string): Promise<string> {
    return new Promise((grant) => {
      this.waiters.push({ window, grant });
      if (this.holder && Date.now() >= this.holder.deadline) this.takeBack();
      if (!this.holder) this.grantNext();
    });
  }

  release(token: string): boolean {
    if (this.holder?.token !== token) return false;
    clearTimeout(this.holder.timer);
    this.holder = null;
    this.grantNext();
    return true;
  }

  holds(token: string): boolean {
    return this.holder?.token === token;
  }

  private grantNext(): void {
    const next = this.waiters.shift();
    if (!next) return;
    const token = `${next.window}#${++this.nextToken}`;
    const timer = setTimeout(() => {
      if (this.holder?.token !== token || this.waiters.length === 0) return;
      this.takeBack();
      this.grantNext();
    }, this.leaseMs);
    this.holder = { token, deadline: Date.now() + this.leaseMs, timer };
    next.grant(token);
  }

  private takeBack(): void {
    if (!this.holder) return;
    clearTimeout(this.holder.timer);
    this.takenBack.push(this.holder.token);
    this.holder = null;
  }
}

export interface MemoryStoreHostOptions {
  /** Lease of the mutation locks (the host's is 3000 ms). */
  lockLeaseMs?: number;
}

type Fault = (command: string, args: Record<string, unknown>) => string | undefined;

interface Listener {
  event: string;
  handler: EventHandler<unknown>;
  window: string;
}

export const MEMORY_CONFIG_DIR = '/profile/Velnor/config';

function clone<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

export class MemoryStoreHost {
  /** Saved file texts by path. */
  readonly files = new Map<string, string>();
  readonly saves: string[] = [];
  readonly calls: Array<{ window: string; command: string; args: Record<string, unknown> }> = [];
  private readonly stores = new Map<string, OpenStore>();
  private readonly listeners = new Set<Listener>();
  private faults: Fault[] = [];
  private nextRid = 1;
  private readonly lockLeaseMs: number;

  constructor(options: MemoryStoreHostOptions = {}) {
    this.lockLeaseMs = options.lockLeaseMs ?? 3000;
  }

  /** Lock tokens of a file whose lease was taken back. */
  takenBackLocks(fileName: string): string[] {
    return [...(this.stores.get(this.pathOf(fileName))?.lock.takenBack ?? [])];
  }

  pathOf(fileName: string): string {
    return `${MEMORY_CONFIG_DIR}/${fileName}`;
  }

  /** Puts a file on the simulated disk before a store opens it. */
  writeFile(fileName: string, content: Record<string, unknown>): void {
    this.files.set(this.pathOf(fileName), JSON.stringify(content));
  }

  /** The store object's current members (what every window sees). */
  memory(fileName: string): Record<string, unknown> {
    const store = this.stores.get(this.pathOf(fileName));
    return store ? Object.fromEntries(clone([...store.data])) : {};
  }

  /** The last saved content of a file, parsed. */
  saved(fileName: string): Record<string, unknown> | undefined {
    const text = this.files.get(this.pathOf(fileName));
    return text === undefined ? undefined : (JSON.parse(text) as Record<string, unknown>);
  }

  /** A write from outside the web UI (the host's own plain values). */
  hostSet(fileName: string, key: string, value: unknown): void {
    const store = this.open(this.pathOf(fileName));
    store.data.set(key, clone(value));
    this.emitChange(store, key, true, value);
  }

  /** Makes calls fail while `fault` answers an error text for them; answers its removal. */
  failWhen(fault: Fault): () => void {
    this.faults.push(fault);
    return () => {
      this.faults = this.faults.filter((f) => f !== fault);
    };
  }

  /** A transport for one simulated window. */
  transport(window = 'main'): HostTransport {
    return {
      invoke: <T>(cmd: string, args: Record<string, unknown>) => this.invoke<T>(window, cmd, args),
      listen: <T>(event: string, handler: EventHandler<T>) => this.listen(window, event, handler as EventHandler<unknown>),
      emit: async (event: string, payload?: unknown, target?: string) => this.broadcast(event, payload, target),
      windowLabel: () => window,
    };
  }

  /** A store-service client for one simulated window. */
  client(window = 'main'): StoreServiceClient {
    const transport = this.transport(window);
    return createStoreServiceClient(
      (cmd, args) => transport.invoke(cmd, args),
      (event, handler) => transport.listen(event, handler),
    );
  }

  private open(path: string): OpenStore {
    let store = this.stores.get(path);
    if (!store) {
      const text = this.files.get(path);
      const parsed = text === undefined ? {} : (JSON.parse(text) as Record<string, unknown>);
      store = { rid: this.nextRid++, path, data: new Map(Object.entries(parsed)), lock: new LeasedLock(this.lockLeaseMs) };
      this.stores.set(path, store);
    }
    return store;
  }

  private byRid(rid: unknown): OpenStore {
    for (const store of this.stores.values()) if (store.rid === rid) return store;
    throw `store resource ${String(rid)} not found`;
  }

  private async invoke<T>(window: string, command: string, args: Record<string, unknown>): Promise<T> {
    await Promise.resolve();
    this.calls.push({ window, command, args: clone(args) });
    for (const fault of this.faults) {
      const failure = fault(command, args);
      if (failure !== undefined) throw failure;
    }
    if (command === 'plugin:store|lock') return (await this.byRid(args.rid).lock.acquire(window)) as T;
    return this.run(command, args) as T;
  }

  private checkLock(store: OpenStore, args: Record<string, unknown>): void {
    if (args.lock === undefined || store.lock.holds(String(args.lock))) return;
    throw `the mutation lock of ${store.path.split('/').pop()} was taken back after its lease`;
  }

  private run(command: string, args: Record<string, unknown>): unknown {
    if (command === 'get_client_store_file_path') return this.pathOf(String(args.fileName));
    const key = String(args.key);
    switch (command) {
      case 'plugin:store|load':
        return this.open(String(args.path)).rid;
      case 'plugin:store|get': {
        const store = this.byRid(args.rid);
        return store.data.has(key) ? [clone(store.data.get(key)), true] : [null, false];
      }
      case 'plugin:store|set': {
        const store = this.byRid(args.rid);
        this.checkLock(store, args);
        store.data.set(key, clone(args.value));
        this.emitChange(store, key, true, args.value);
        return null;
      }
      case 'plugin:store|delete': {
        const store = this.byRid(args.rid);
        this.checkLock(store, args);
        const existed = store.data.delete(key);
        if (existed) this.emitChange(store, key, false, null);
        return existed;
      }
      case 'plugin:store|unlock':
        return this.byRid(args.rid).lock.release(String(args.token));
      case 'plugin:store|entries':
        return clone([...this.byRid(args.rid).data]);
      case 'plugin:store|save': {
        const store = this.byRid(args.rid);
        this.files.set(store.path, JSON.stringify(Object.fromEntries(store.data)));
        this.saves.push(store.path);
        return null;
      }
      default:
        throw `unknown command ${command}`;
    }
  }

  private async listen(window: string, event: string, handler: EventHandler<unknown>): Promise<() => void> {
    await Promise.resolve();
    const listener: Listener = { event, handler, window };
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private emitChange(store: OpenStore, key: string, exists: boolean, value: unknown): void {
    this.broadcast(STORE_CHANGE_EVENT, { resourceId: store.rid, key, exists, value: clone(value) ?? null });
  }

  private broadcast(event: string, payload: unknown, target?: string): void {
    for (const listener of [...this.listeners]) {
      if (listener.event !== event || (target !== undefined && listener.window !== target)) continue;
      const copy = clone(payload);
      queueMicrotask(() => {
        if (this.listeners.has(listener)) listener.handler({ event, payload: copy });
      });
    }
  }
}
