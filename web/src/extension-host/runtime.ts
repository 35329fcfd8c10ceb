// The extension runtime of the main window: one instance host per service
// instance, started on first use, evicted when idle or when too many run, and
// the capability runs and streams that go through them.
import type { ExtensionManifest } from './manifest';
import { wrapExtensionError } from './errors';
import { parseCapabilityRefKey } from '../shell/instances/refs';
import { DEFAULT_CALL_TIMEOUT_MS, InstanceHost, type InstanceState } from './sandbox/instanceHost';
import { stopExtensionAudio } from './sandbox/methods';
import type { SandboxEndpoint } from './sandbox/protocol';
import type { RpcDispatcher } from './sandbox/rpc';

export const IDLE_EVICTION_MS = 5 * 60_000;
export const MAX_LIVE_INSTANCES = 8;
const IDLE_SWEEP_INTERVAL_MS = 30_000;

export interface LoadedInstance {
  extensionId: string;
  manifest: ExtensionManifest;
  code: string;
}

export interface ExtensionRuntimeOptions {
  dispatcher: RpcDispatcher;
  createEndpoint: () => SandboxEndpoint;
  /** Reads what an instance needs to start: its extension's manifest and main script. */
  loadInstance(instanceId: string): Promise<LoadedInstance>;
  /** The instance's stored secret values, masked out of every error that leaves it. */
  secretValuesOf(instanceId: string): string[];
  emit(event: string, payload: unknown): void;
  maxLive?: number;
  idleMs?: number;
  now?: () => number;
}

export interface CapabilityRunContext {
  signal?: AbortSignal;
  timeoutMs?: number;
  [key: string]: unknown;
}

export interface CapabilityRunRequest {
  refKey: string;
  capabilityId: string;
  capabilityKind?: string;
  inputType?: string;
  input: unknown;
  capabilityInstance?: { capabilityInstanceId?: string; values?: Record<string, unknown> } | null;
  context?: CapabilityRunContext;
}

interface StreamSink {
  push(data: unknown): void;
  /** The last item, for the next one that only adds to its text. */
  last?: Record<string, unknown>;
}

function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/**
 * The whole item of an emit that sent only what its text fields added
 * (`appended`: field → its length in the item before); null when the item
 * before is not the one the guest built on.
 */
function grownItem(last: Record<string, unknown> | undefined, data: unknown, appended: unknown): Record<string, unknown> | null {
  if (!last || !isPlainRecord(data) || !isPlainRecord(appended)) return null;
  const item = { ...data };
  for (const [key, length] of Object.entries(appended)) {
    const before = last[key];
    const added = item[key];
    if (typeof before !== 'string' || before.length !== length || typeof added !== 'string') return null;
    item[key] = before + added;
  }
  return item;
}

export class ExtensionRuntime {
  private readonly hosts = new Map<string, InstanceHost>();
  private readonly loading = new Map<string, Promise<InstanceHost>>();
  private readonly invocations = new Map<string, Set<AbortController>>();
  private readonly sinks = new Map<string, StreamSink>();
  private sweepTimer: ReturnType<typeof setInterval> | null = null;
  private nextStreamId = 0;
  private readonly maxLive: number;
  private readonly idleMs: number;
  private readonly now: () => number;

  constructor(private readonly options: ExtensionRuntimeOptions) {
    this.maxLive = options.maxLive ?? MAX_LIVE_INSTANCES;
    this.idleMs = options.idleMs ?? IDLE_EVICTION_MS;
    this.now = options.now ?? Date.now;
    options.dispatcher.registerMethods({
      'capability.emit': {
        handler: (params, context) => {
          const { streamId, data, appended } = (params ?? {}) as { streamId?: unknown; data?: unknown; appended?: unknown };
          const sink = this.sinks.get(`${context.instanceId}:${String(streamId)}`);
          if (!sink) throw new Error(`No open stream ${String(streamId)}`);
          const item = appended === undefined ? data : grownItem(sink.last, data, appended);
          if (item === null) throw new Error(`Stream ${String(streamId)} item does not follow the one before`);
          // A copy: what the consumer does with its item does not change the next one.
          sink.last = isPlainRecord(item) ? { ...item } : undefined;
          sink.push(item);
          return null;
        },
      },
    });
  }

  /** Starts the idle sweep; the main window calls it once. */
  start(): void {
    this.sweepTimer ??= setInterval(() => void this.evictIdle(), IDLE_SWEEP_INTERVAL_MS);
  }

  async dispose(): Promise<void> {
    if (this.sweepTimer) clearInterval(this.sweepTimer);
    this.sweepTimer = null;
    await Promise.all([...this.hosts.values()].map((h) => h.terminate()));
    this.hosts.clear();
  }

  getInstanceHost(instanceId: string): InstanceHost | undefined {
    return this.hosts.get(instanceId);
  }

  getInstanceStatus(instanceId: string): { state: InstanceState | 'not-loaded'; pendingCalls: number } {
    return this.hosts.get(instanceId)?.getStatus() ?? { state: 'not-loaded', pendingCalls: 0 };
  }

  listExtensions(): Array<{ extensionId: string; instanceIds: string[] }> {
    const byExtension = new Map<string, string[]>();
    for (const host of this.hosts.values()) {
      byExtension.set(host.extensionId, [...(byExtension.get(host.extensionId) ?? []), host.instanceId]);
    }
    return [...byExtension].map(([extensionId, instanceIds]) => ({ extensionId, instanceIds }));
  }

  async getAllMemoryUsage(): Promise<Record<string, number>> {
    const out: Record<string, number> = {};
    for (const host of this.hosts.values()) out[host.instanceId] = await host.memoryUsage();
    return out;
  }

  /** The host of an instance, created (not yet started) when there is none. */
  async hostFor(instanceId: string): Promise<InstanceHost> {
    const known = this.hosts.get(instanceId);
    if (known) return known;
    let pending = this.loading.get(instanceId);
    if (!pending) {
      pending = this.createHost(instanceId).finally(() => this.loading.delete(instanceId));
      this.loading.set(instanceId, pending);
    }
    return pending;
  }

  /** Runs a sandbox callback of an instance; its errors carry none of the instance's secrets. */
  async call(instanceId: string, method: string, args: unknown, timeoutMs = DEFAULT_CALL_TIMEOUT_MS, signal?: AbortSignal): Promise<unknown> {
    try {
      const host = await this.hostFor(instanceId);
      const wasRunning = host.isRunning();
      const result = host.call(method, args, timeoutMs, signal);
      if (!wasRunning) {
        host
          .ensureStarted()
          .then(
            () => this.options.emit('extension:instance-ready', { instanceId }),
            (error) => {
              const masked = this.mask(instanceId, error);
              this.options.emit('extension:instance-error', { instanceId, error: { message: masked.message, name: masked.originalName } });
            },
          )
          .finally(() => void this.enforceLiveLimit(instanceId));
      }
      return await result;
    } catch (error) {
      throw this.mask(instanceId, error);
    }
  }

  async runCapabilityInstance(request: CapabilityRunRequest): Promise<unknown> {
    const instanceId = this.instanceOf(request.refKey);
    const { signal, controller, done } = this.trackInvocation(request.refKey, request.context?.signal);
    try {
      return await this.call(instanceId, 'capability.run', this.payload(request), request.context?.timeoutMs ?? DEFAULT_CALL_TIMEOUT_MS, signal);
    } finally {
      done(controller);
    }
  }

  /** Chunks the guest sends with `capability.emit` while its stream call runs, then its final value. */
  async *streamCapabilityInstance(request: CapabilityRunRequest): AsyncGenerator<unknown> {
    const instanceId = this.instanceOf(request.refKey);
    const streamId = `s${++this.nextStreamId}`;
    const key = `${instanceId}:${streamId}`;
    const queue: unknown[] = [];
    let wake: (() => void) | null = null;
    this.sinks.set(key, {
      push: (data) => {
        queue.push(data);
        wake?.();
      },
    });
    const { signal, controller, done } = this.trackInvocation(request.refKey, request.context?.signal);
    let finished = false;
    let failure: unknown = null;
    let final: unknown = null;
    const call = this.call(instanceId, 'capability.stream', { ...this.payload(request), streamId }, request.context?.timeoutMs ?? DEFAULT_CALL_TIMEOUT_MS, signal)
      .then((value) => (final = value), (error) => (failure = error))
      .finally(() => {
        finished = true;
        wake?.();
      });
    try {
      for (;;) {
        if (signal.aborted) return;
        if (queue.length) {
          yield queue.shift();
          continue;
        }
        if (finished) break;
        await new Promise<void>((resolve) => (wake = resolve));
        wake = null;
      }
      await call;
      if (failure) throw failure;
      if (final !== null && final !== undefined) yield final;
    } finally {
      this.sinks.delete(key);
      done(controller);
    }
  }

  cancelCapabilityInvocation(refKey: string): void {
    for (const controller of this.invocations.get(refKey) ?? []) controller.abort();
    // What the invocation began to say or play ends with it.
    stopExtensionAudio();
  }

  /** Stops instances idle past the limit; they start again on their next call. */
  async evictIdle(): Promise<void> {
    const cutoff = this.now() - this.idleMs;
    for (const host of this.hosts.values()) {
      if (host.getStatus().state === 'active' && host.getStatus().pendingCalls === 0 && host.lastUsedAt <= cutoff) await host.evict();
    }
  }

  /**
   * Beyond the live limit, the least recently used idle instances stop. One
   * still starting is not idle: a call waits for it (its own calls are posted
   * only once it runs).
   */
  async enforceLiveLimit(keep?: string): Promise<void> {
    const live = [...this.hosts.values()].filter((h) => h.isRunning()).sort((a, b) => a.lastUsedAt - b.lastUsedAt);
    let excess = live.length - this.maxLive;
    for (const host of live) {
      if (excess <= 0) break;
      const status = host.getStatus();
      if (host.instanceId === keep || status.state !== 'active' || status.pendingCalls > 0) continue;
      await host.evict();
      excess--;
    }
  }

  async terminateInstance(instanceId: string): Promise<void> {
    const host = this.hosts.get(instanceId);
    this.hosts.delete(instanceId);
    await host?.terminate();
  }

  private async createHost(instanceId: string): Promise<InstanceHost> {
    const loaded = await this.options.loadInstance(instanceId);
    const host = new InstanceHost({
      instanceId,
      extensionId: loaded.extensionId,
      manifest: loaded.manifest,
      code: loaded.code,
      dispatcher: this.options.dispatcher,
      createEndpoint: this.options.createEndpoint,
      onTerminated: (reason) => {
        const masked = this.mask(instanceId, new Error(reason));
        this.options.emit('extension:instance-terminated', { instanceId, reason: masked.message });
      },
      onLog: (level, message) => {
        const text = this.mask(instanceId, new Error(message)).message;
        (level === 'error' ? console.error : level === 'warn' ? console.warn : console.debug)(`[extension ${instanceId}] ${text}`);
      },
    });
    host.lastUsedAt = this.now();
    this.hosts.set(instanceId, host);
    return host;
  }

  private instanceOf(refKey: string): string {
    const ref = parseCapabilityRefKey(refKey);
    if (!ref || ref.ownerType !== 'service') throw new Error(`Invalid capability instance ref key: ${refKey}`);
    return ref.ownerId;
  }

  private payload(request: CapabilityRunRequest): Record<string, unknown> {
    const { signal: _signal, timeoutMs: _timeout, ...context } = request.context ?? {};
    const host = this.hosts.get(this.instanceOf(request.refKey));
    return {
      refKey: request.refKey,
      capabilityId: request.capabilityId,
      kind: request.capabilityKind ?? null,
      inputType: request.inputType ?? null,
      input: request.input,
      config: host?.currentConfig() ?? {},
      capabilityConfig: request.capabilityInstance?.values ?? {},
      context,
    };
  }

  private trackInvocation(refKey: string, outer?: AbortSignal) {
    const controller = new AbortController();
    if (outer) {
      if (outer.aborted) controller.abort();
      else outer.addEventListener('abort', () => controller.abort(), { once: true });
    }
    let set = this.invocations.get(refKey);
    if (!set) this.invocations.set(refKey, (set = new Set()));
    set.add(controller);
    const done = (c: AbortController) => {
      const held = this.invocations.get(refKey);
      held?.delete(c);
      if (held?.size === 0) this.invocations.delete(refKey);
    };
    return { signal: controller.signal, controller, done };
  }

  private mask(instanceId: string, error: unknown) {
    return wrapExtensionError(error, { instanceId, secretValues: this.options.secretValuesOf(instanceId) });
  }
}
