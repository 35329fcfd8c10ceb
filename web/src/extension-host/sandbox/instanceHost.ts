// The host object of one running extension instance: starts its sandbox
// worker with a fresh secret, routes the worker's messages, runs calls into
// the guest and tears everything down when the instance stops.
import { redactSecrets } from '../../shell/secrets/redactSecrets';
import { HttpDebugTrace, type HttpTraceEntry, type HttpTraceRecorder } from '../debug-trace/httpTrace';
import type { ExtensionManifest } from '../manifest';
import { DEFAULT_LIMITS, type RpcResponseMessage, type SandboxEndpoint, type SandboxLimits, type SandboxMessage, type SandboxToHost } from './protocol';
import type { RpcDispatcher } from './rpc';

export type InstanceState = 'starting' | 'active' | 'evicted' | 'terminated' | 'failed';

export interface InstanceHostOptions {
  instanceId: string;
  extensionId: string;
  manifest: ExtensionManifest;
  code: string;
  dispatcher: RpcDispatcher;
  createEndpoint: () => SandboxEndpoint;
  limits?: SandboxLimits;
  startTimeoutMs?: number;
  /** Told when the worker goes away without being asked (crash, flood, stuck call). */
  onTerminated?: (reason: string) => void;
  onLog?: (level: string, message: string) => void;
}

/** Extra time a stuck worker gets beyond a call's own time-out before it is torn down. */
const STUCK_GRACE_MS = 2_000;
export const DEFAULT_CALL_TIMEOUT_MS = 30_000;

interface PendingCall {
  resolve(value: unknown): void;
  reject(error: Error): void;
  stuckAt: number;
  timeoutMs: number;
}

const WATCHDOG_INTERVAL_MS = 500;

/**
 * How long an answer to one of several requests the guest sent in one turn
 * waits for the answers to the others, so that they cross together.
 */
const RESPONSE_GATHER_MS = 1;

type PostResponse = (response: RpcResponseMessage) => void;

/**
 * Posts the answers to `expected` requests of one turn: together once all are
 * in, and whatever is held no later than RESPONSE_GATHER_MS after it came.
 * Each crossing costs the guest a turn of its own (its jobs and its outbox);
 * an item sent beside the next read is answered in the read's crossing when
 * the read finds its data at hand.
 */
function gatherResponses(endpoint: SandboxEndpoint, expected: number): PostResponse {
  let held: RpcResponseMessage[] = [];
  let left = expected;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    const out = held;
    held = [];
    if (out.length === 1) endpoint.postMessage(out[0]);
    else if (out.length) endpoint.postMessage({ type: 'responses', messages: out });
  };
  return (response) => {
    held.push(response);
    if (--left <= 0) flush();
    else timer ??= setTimeout(flush, RESPONSE_GATHER_MS);
  };
}

const isRequest = (message: SandboxMessage) => 'messageType' in message && message.messageType === 'rpc-request';

export interface DebugTrace {
  logs: Array<{ level: string; message: string; at: number }>;
  http: HttpDebugTrace;
}

export class ExtensionCallError extends Error {
  constructor(message: string, name = 'ExtensionError') {
    super(message);
    this.name = name;
  }
}

/** 128 random bits as hexadecimal text. */
export function newSecret(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export class InstanceHost {
  readonly instanceId: string;
  readonly extensionId: string;
  private state: InstanceState = 'evicted';
  private endpoint: SandboxEndpoint | null = null;
  private starting: Promise<void> | null = null;
  private nextCallId = 0;
  private readonly pending = new Map<number, PendingCall>();
  private config: Record<string, unknown> = {};
  private debugTrace: DebugTrace | null = null;
  private watchdog: ReturnType<typeof setInterval> | null = null;
  private readonly memoryRequests = new Map<number, (bytes: number) => void>();
  /** Ends the start in progress when the worker goes away before it is ready. */
  private abortStart: ((error: Error) => void) | null = null;
  lastUsedAt = Date.now();

  constructor(private readonly options: InstanceHostOptions) {
    this.instanceId = options.instanceId;
    this.extensionId = options.extensionId;
  }

  getStatus(): { state: InstanceState; pendingCalls: number } {
    return { state: this.state, pendingCalls: this.pending.size };
  }

  getMetadata(): { extensionId: string; instanceId: string; manifest: ExtensionManifest; service: { preferences: ExtensionManifest['preferences'] } } {
    const manifest = this.options.manifest;
    return { extensionId: this.extensionId, instanceId: this.instanceId, manifest, service: { preferences: manifest.preferences } };
  }

  updateConfig(config: Record<string, unknown>): void {
    this.config = { ...config };
  }

  currentConfig(): Record<string, unknown> {
    return { ...this.config };
  }

  isRunning(): boolean {
    return this.state === 'active' || this.state === 'starting';
  }

  /** Starts the worker when it is not running; resolves once the guest code has loaded. */
  ensureStarted(): Promise<void> {
    if (this.state === 'active') return Promise.resolve();
    if (this.starting) return this.starting;
    this.starting = this.start().finally(() => {
      this.starting = null;
    });
    return this.starting;
  }

  /** Runs the guest's handler of `method`; the time-out is also the guest's interrupt deadline. */
  call(method: string, args: unknown, timeoutMs = DEFAULT_CALL_TIMEOUT_MS, signal?: AbortSignal): Promise<unknown> {
    if (signal?.aborted) return Promise.reject(new ExtensionCallError('The operation was aborted.', 'AbortError'));
    // The running case posts at once: a round trip is a hot path.
    if (this.state === 'active') return this.post(method, args, timeoutMs, signal);
    return this.ensureStarted().then(() => this.post(method, args, timeoutMs, signal));
  }

  private post(method: string, args: unknown, timeoutMs: number, signal?: AbortSignal): Promise<unknown> {
    const endpoint = this.endpoint;
    if (!endpoint) return Promise.reject(new ExtensionCallError('Extension instance was stopped'));
    this.lastUsedAt = Date.now();
    const callId = ++this.nextCallId;
    signal?.addEventListener('abort', () => endpoint.postMessage({ type: 'cancel-call', callId }), { once: true });
    return new Promise((resolve, reject) => {
      this.pending.set(callId, { resolve, reject, stuckAt: Date.now() + timeoutMs + STUCK_GRACE_MS, timeoutMs });
      this.armWatchdog();
      endpoint.postMessage({ type: 'call', callId, method, args, timeoutMs });
    });
  }

  // One timer, armed while the worker runs, watches every call in flight: the
  // core answers time-outs itself, so silence past a call's grace means the
  // worker is stuck.
  private armWatchdog(): void {
    if (this.watchdog) return;
    this.watchdog = setInterval(() => {
      const now = Date.now();
      for (const call of this.pending.values()) {
        if (call.stuckAt > now) continue;
        void this.shutDown('failed', `Extension call timed out after ${call.timeoutMs} ms`);
        return;
      }
    }, WATCHDOG_INTERVAL_MS);
  }

  private disarmWatchdog(): void {
    if (!this.watchdog) return;
    clearInterval(this.watchdog);
    this.watchdog = null;
  }

  /** Cancels every call in flight; each fails with an abort error. */
  cancelCalls(): void {
    for (const callId of this.pending.keys()) this.endpoint?.postMessage({ type: 'cancel-call', callId });
  }

  /** Memory the guest's runtime holds, in bytes; 0 when it is not running. */
  memoryUsage(): Promise<number> {
    if (this.state !== 'active' || !this.endpoint) return Promise.resolve(0);
    const requestId = ++this.nextCallId;
    return new Promise((resolve) => {
      this.memoryRequests.set(requestId, resolve);
      this.endpoint!.postMessage({ type: 'memory', requestId });
    });
  }

  beginDebugTrace(): void {
    if (this.debugTrace) throw new Error(`Debug trace already active for ${this.instanceId}`);
    this.debugTrace = { logs: [], http: new HttpDebugTrace() };
  }

  /** Closes the trace, summarising every body still open. */
  endDebugTrace(): { logs: DebugTrace['logs']; http: HttpTraceEntry[] } {
    const trace = this.debugTrace;
    this.debugTrace = null;
    if (!trace) return { logs: [], http: [] };
    trace.http.completeOpenBodies();
    return { logs: trace.logs, http: trace.http.http };
  }

  /** Where the network bridge records this instance's requests while a trace is open. */
  httpTrace(): HttpTraceRecorder | undefined {
    return this.debugTrace?.http;
  }

  /** Stops the worker; it starts again on the next call. */
  evict(): Promise<void> {
    return this.shutDown('evicted', 'evicted');
  }

  terminate(): Promise<void> {
    return this.shutDown('terminated', 'terminated');
  }

  private async start(): Promise<void> {
    this.state = 'starting';
    const secret = newSecret();
    const endpoint = this.options.createEndpoint();
    this.endpoint = endpoint;
    this.options.dispatcher.attach(this.instanceId, secret, {
      extensionId: this.extensionId,
      permissions: this.options.manifest.permissions,
      post: (message) => {
        if (this.endpoint === endpoint) endpoint.postMessage(message);
      },
    });
    const ready = new Promise<void>((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new ExtensionCallError(`Extension ${this.instanceId} did not start in time`)),
        this.options.startTimeoutMs ?? 15_000,
      );
      this.abortStart = (error) => {
        clearTimeout(timer);
        reject(error);
      };
      endpoint.addEventListener('message', (event: MessageEvent) => {
        const data = event.data as SandboxToHost;
        if (!('type' in data)) return;
        if (data.type === 'ready') {
          clearTimeout(timer);
          resolve();
        } else if (data.type === 'init-error') {
          clearTimeout(timer);
          reject(new ExtensionCallError(data.error));
        }
      });
    });
    endpoint.addEventListener('message', (event: MessageEvent) => this.receive(endpoint, event.data as SandboxToHost));
    endpoint.addEventListener('error', () => void this.shutDown('failed', 'Extension worker crashed'));
    endpoint.postMessage({
      type: 'init',
      instanceId: this.instanceId,
      secret,
      code: this.options.code,
      fileName: this.options.manifest.main,
      limits: this.options.limits ?? DEFAULT_LIMITS,
    });
    try {
      await ready;
      this.state = 'active';
      this.lastUsedAt = Date.now();
    } catch (error) {
      // A worker already shut down (stopped, crashed) keeps the state that shutdown gave.
      if (this.endpoint === endpoint) await this.shutDown('failed', (error as Error).message, false);
      throw error;
    } finally {
      this.abortStart = null;
    }
  }

  private receive(endpoint: SandboxEndpoint, message: SandboxToHost, post: PostResponse = (response) => endpoint.postMessage(response)): void {
    if (this.endpoint !== endpoint) return;
    if ('type' in message && message.type === 'batch') {
      const requests = message.messages.filter(isRequest).length;
      const answer = requests > 1 ? gatherResponses(endpoint, requests) : post;
      for (const each of message.messages) this.receive(endpoint, each, answer);
      return;
    }
    if ('messageType' in message) {
      // A worker speaks only for its own instance.
      const forged = message.extensionId !== this.instanceId;
      const routed = forged ? { ...message, extensionId: this.instanceId, secret: '' } : message;
      void this.options.dispatcher.handle(routed, post);
      return;
    }
    switch (message.type) {
      case 'call-result': {
        const call = this.pending.get(message.callId);
        if (!call) return;
        this.pending.delete(message.callId);
        this.lastUsedAt = Date.now();
        if (message.ok) call.resolve(message.value);
        else call.reject(new ExtensionCallError(message.error, message.name));
        return;
      }
      case 'log':
        this.debugTrace?.logs.push({ level: message.level, message: redactSecrets(message.message), at: Date.now() });
        this.options.onLog?.(message.level, message.message);
        return;
      case 'memory':
        this.memoryRequests.get(message.requestId)?.(message.usedBytes);
        this.memoryRequests.delete(message.requestId);
        return;
      case 'flood':
        void this.shutDown('failed', 'Extension flooded its job queue');
        return;
    }
  }

  private async shutDown(next: InstanceState, reason: string, notify = true): Promise<void> {
    const endpoint = this.endpoint;
    const wasRunning = endpoint !== null;
    this.endpoint = null;
    this.state = next;
    endpoint?.terminate();
    const failure = () => new ExtensionCallError(reason === 'evicted' ? 'Extension instance was stopped' : reason);
    this.abortStart?.(failure());
    this.abortStart = null;
    for (const call of this.pending.values()) call.reject(failure());
    this.pending.clear();
    for (const answer of this.memoryRequests.values()) answer(0);
    this.memoryRequests.clear();
    this.disarmWatchdog();
    await this.options.dispatcher.teardown(this.instanceId);
    if (notify && wasRunning && next !== 'evicted') this.options.onTerminated?.(reason);
  }
}
