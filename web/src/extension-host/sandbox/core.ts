// The sandbox core: one QuickJS runtime running one extension instance's code.
// It runs unchanged inside a Worker (worker.ts) and, in tests, over a
// MessageChannel port. All it knows of the outside is the port.
import {
  newQuickJSWASMModuleFromVariant,
  newVariant,
  type QuickJSContext,
  type QuickJSHandle,
  type QuickJSRuntime,
  type QuickJSWASMModule,
} from 'quickjs-emscripten-core';
import releaseSyncVariant from '@jitl/quickjs-wasmfile-release-sync';

import { GUEST_API_SOURCE } from './guestApi';
import { newWellFormedString, stringOf } from './heapStrings';
import type { HostToSandbox, RpcResponseMessage, SandboxLimits, SandboxMessage, SandboxToHost } from './protocol';

export interface CorePort {
  postMessage(message: SandboxToHost): void;
  onMessage(listener: (message: HostToSandbox) => void): void;
}

/** How long set-up code and job pumps outside any call may run. */
const UNBOUNDED_SLICE_MS = 5_000;

let quickjs: Promise<QuickJSWASMModule> | null = null;
function loadQuickJS(compiled?: WebAssembly.Module): Promise<QuickJSWASMModule> {
  quickjs ??= newQuickJSWASMModuleFromVariant(compiled ? newVariant(releaseSyncVariant, { wasmModule: compiled }) : releaseSyncVariant);
  return quickjs;
}

const cappedMemories = new WeakSet<WebAssembly.Memory>();

/**
 * QuickJS's own memory limit counts almost nothing under WebAssembly (it cannot size its
 * allocations there), so a guest could grow the module's memory to 2 GB. Growth past the
 * limit is refused instead: the failed allocation reaches the guest as "out of memory".
 */
function capModuleMemory(module: QuickJSWASMModule, limitBytes: number): void {
  const memory = module.getWasmMemory?.();
  if (!memory || cappedMemories.has(memory)) return;
  cappedMemories.add(memory);
  const cap = memory.buffer.byteLength + limitBytes;
  const grow = memory.grow.bind(memory);
  memory.grow = (deltaPages: number) => {
    if (memory.buffer.byteLength + deltaPages * 65536 > cap) throw new RangeError('sandbox memory limit reached');
    return grow(deltaPages);
  };
}

export function timeoutMessage(timeoutMs: number): string {
  return `Extension call timed out after ${timeoutMs} ms`;
}

/**
 * Long text of one byte a character (an image as the page hands it in)
 * crosses beside a message's JSON rather than in it: QuickJS spent about
 * 70 ms parsing and writing 1.5 MB of it as JSON. Library strings cross as C
 * strings, so its U+0000 travel as U+0100, which such text never holds.
 */
export const BESIDE_FROM_LENGTH = 1 << 16;
/** The key of the stand-in that the guest sends for text it sent beside. */
export const BESIDE_KEY = '\u0000beside';
const NOT_ONE_BYTE = /[^\x00-\xff]/;
const BESIDE_DEPTH = 8;

type Path = Array<string | number>;
interface Beside {
  paths: Path[];
  texts: string[];
}

const isPlainObject = (value: unknown): value is Record<string, unknown> => {
  if (!value || typeof value !== 'object') return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
};

/** True when the value holds a string long enough to go beside (looked for without copying). */
function holdsLongString(value: unknown, depth = 0): boolean {
  if (typeof value === 'string') return value.length >= BESIDE_FROM_LENGTH;
  if (depth >= BESIDE_DEPTH || !value || typeof value !== 'object') return false;
  if (Array.isArray(value)) return value.some((item) => holdsLongString(item, depth + 1));
  return isPlainObject(value) && Object.values(value).some((item) => holdsLongString(item, depth + 1));
}

/** The value with its long one-byte strings taken out (left null) into `beside`. */
function setAside(value: unknown, path: Path, beside: Beside): unknown {
  if (typeof value === 'string') {
    if (value.length < BESIDE_FROM_LENGTH || NOT_ONE_BYTE.test(value)) return value;
    beside.paths.push(path);
    beside.texts.push(value);
    return null;
  }
  if (path.length >= BESIDE_DEPTH) return value;
  if (Array.isArray(value)) return value.map((item, i) => setAside(item, [...path, i], beside));
  if (!isPlainObject(value)) return value;
  // No prototype: a "__proto__" key stays a key, as JSON.parse made it.
  const lean: Record<string, unknown> = Object.create(null);
  for (const [key, item] of Object.entries(value)) lean[key] = setAside(item, [...path, key], beside);
  return lean;
}

/** The guest's messages with the stand-ins of text sent beside them replaced by that text. */
function putBack(value: unknown, beside: readonly string[], depth = 0): unknown {
  if (depth > BESIDE_DEPTH || !value || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map((item) => putBack(item, beside, depth + 1));
  const record = value as Record<string, unknown>;
  const index = record[BESIDE_KEY];
  if (typeof index === 'number' && typeof beside[index] === 'string') {
    return record.swapped === true ? beside[index].replaceAll('\u0100', '\u0000') : beside[index];
  }
  for (const key of Object.keys(record)) record[key] = putBack(record[key], beside, depth + 1);
  return record;
}

interface ActiveCall {
  handle: QuickJSHandle;
  deadline: number;
  timer: ReturnType<typeof setTimeout>;
  timeoutMs: number;
}

class Session {
  private deadline = 0;
  private timeoutOfRunning = 0;
  private readonly calls = new Map<number, ActiveCall>();
  private settleFn!: QuickJSHandle;
  private invokeFn!: QuickJSHandle;
  private drainFn!: QuickJSHandle;
  private takeBesideFn!: QuickJSHandle;
  private dead = false;

  constructor(
    private readonly port: CorePort,
    private readonly runtime: QuickJSRuntime,
    private readonly vm: QuickJSContext,
    private readonly instanceId: string,
    private readonly secret: string,
    private readonly limits: SandboxLimits,
  ) {
    runtime.setInterruptHandler(() => Date.now() > this.deadline);
  }

  start(code: string, fileName: string): string | null {
    const vm = this.vm;
    this.enter(UNBOUNDED_SLICE_MS);
    const builder = vm.evalCode(GUEST_API_SOURCE, 'velnor-api.js');
    if (builder.error) return this.failure(builder.error, UNBOUNDED_SLICE_MS).error;
    const control = vm.callFunction(builder.value, vm.undefined);
    builder.value.dispose();
    if (control.error) return this.failure(control.error, UNBOUNDED_SLICE_MS).error;
    this.settleFn = vm.getProp(control.value, 'settle');
    this.invokeFn = vm.getProp(control.value, 'invoke');
    this.drainFn = vm.getProp(control.value, 'drain');
    this.takeBesideFn = vm.getProp(control.value, 'takeBeside');
    control.value.dispose();

    this.enter(UNBOUNDED_SLICE_MS);
    const loaded = vm.evalCode(code, fileName);
    if (loaded.error) {
      this.flush();
      return this.failure(loaded.error, UNBOUNDED_SLICE_MS).error;
    }
    loaded.value.dispose();
    this.pump();
    return this.dead ? 'Extension flooded its job queue during start-up' : null;
  }

  call(callId: number, method: string, args: unknown, timeoutMs: number): void {
    if (this.dead) return;
    const deadline = this.enter(timeoutMs);
    const vm = this.vm;
    const name = vm.newString(method);
    const beside: Beside = { paths: [], texts: [] };
    const lean = holdsLongString(args) ? setAside(args ?? null, [], beside) : args;
    const argText = newWellFormedString(vm, JSON.stringify(lean ?? null));
    const sent = beside.texts.length
      ? [newWellFormedString(vm, JSON.stringify(beside.paths)), ...beside.texts.map((text) => newWellFormedString(vm, text.replaceAll('\u0000', '\u0100')))]
      : [];
    const result = vm.callFunction(this.invokeFn, vm.undefined, name, argText, ...sent);
    name.dispose();
    argText.dispose();
    for (const handle of sent) handle.dispose();
    if (result.error) {
      this.flush();
      this.port.postMessage({ type: 'call-result', callId, ok: false, ...this.failure(result.error, timeoutMs) });
      this.pump();
      return;
    }
    const state = vm.getPromiseState(result.value);
    if (state.type === 'fulfilled' && state.notAPromise) {
      // A synchronous answer: no job can be waiting on it.
      const value = vm.dump(result.value);
      result.value.dispose();
      this.flush();
      this.port.postMessage({ type: 'call-result', callId, ok: true, value: value === undefined ? null : value });
      if (this.runtime.hasPendingJob()) this.pump();
      return;
    }
    if (state.type === 'fulfilled') state.value.dispose();
    if (state.type === 'rejected') state.error.dispose();
    const timer = setTimeout(() => this.expire(callId), Math.max(0, deadline - Date.now()));
    this.calls.set(callId, { handle: result.value, deadline, timer, timeoutMs });
    this.pump();
  }

  cancel(callId: number): void {
    const call = this.calls.get(callId);
    if (!call) return;
    this.finish(callId, call);
    this.port.postMessage({ type: 'call-result', callId, ok: false, error: 'The operation was aborted.', name: 'AbortError' });
  }

  /** Settles the guest's requests answered together, then runs the jobs they resumed once. */
  rpcResponses(responses: readonly RpcResponseMessage[]): void {
    for (const response of responses) this.settle(response);
    this.pump();
  }

  private settle({ id, error, result }: RpcResponseMessage): void {
    if (this.dead) return;
    const ok = error === undefined;
    const payload = ok ? result : error;
    const vm = this.vm;
    const idHandle = vm.newNumber(id);
    const okHandle = ok ? vm.true : vm.false;
    const json = ok ? (payload === undefined ? vm.undefined : newWellFormedString(vm, JSON.stringify(payload))) : vm.newString(String(payload));
    this.enter(this.sliceForJobs());
    const outcome = vm.callFunction(this.settleFn, vm.undefined, idHandle, okHandle, json);
    idHandle.dispose();
    if (json !== vm.undefined) json.dispose();
    if (outcome.error) outcome.error.dispose();
    else outcome.value.dispose();
  }

  memoryUsed(): number {
    const usage = this.runtime.computeMemoryUsage();
    const dumped = this.vm.dump(usage) as { memory_used_size?: number };
    usage.dispose();
    return dumped?.memory_used_size ?? 0;
  }

  /** Sends what the guest put in its outbox: one message, or a batch of them in their order. */
  private flush(): void {
    const deadline = this.deadline;
    // The outbox is taken even after the guest's own time ran out.
    this.deadline = Date.now() + UNBOUNDED_SLICE_MS;
    const drained = this.vm.callFunction(this.drainFn, this.vm.undefined);
    this.deadline = deadline;
    if (drained.error) {
      this.reportLostTurn(this.failure(drained.error, UNBOUNDED_SLICE_MS).error);
      return;
    }
    const text = stringOf(this.vm, drained.value);
    // Text too large to copy out of the module comes back empty.
    const lost = !text && this.vm.getProp(drained.value, 'length').consume((length) => this.vm.getNumber(length)) > 0;
    drained.value.dispose();
    if (lost) this.reportLostTurn('out of memory');
    if (!text) return;
    const messages = this.outgoing(text, text.includes('"\\u0000beside"') ? this.takeBeside() : []);
    if (messages.length === 1) this.port.postMessage(messages[0]);
    else if (messages.length) this.port.postMessage({ type: 'batch', messages });
  }

  private reportLostTurn(reason: string): void {
    this.port.postMessage({ type: 'log', level: 'error', message: `sandbox core: the guest's messages of this turn were lost: ${reason}` });
  }

  /** The texts the guest sent beside the messages just drained, in their order. */
  private takeBeside(): string[] {
    const texts: string[] = [];
    for (;;) {
      const taken = this.vm.callFunction(this.takeBesideFn, this.vm.undefined);
      if (taken.error) {
        taken.error.dispose();
        return texts;
      }
      const done = this.vm.typeof(taken.value) !== 'string';
      if (!done) texts.push(stringOf(this.vm, taken.value));
      taken.value.dispose();
      if (done) return texts;
    }
  }

  /** The host messages of a drained outbox; entries of any other shape are dropped. */
  private outgoing(text: string, beside: readonly string[]): SandboxMessage[] {
    let entries: unknown;
    try {
      entries = JSON.parse(text);
    } catch {
      return [];
    }
    if (!Array.isArray(entries)) return [];
    const messages: SandboxMessage[] = [];
    for (const entry of entries as Array<{ kind?: unknown; id?: unknown; method?: unknown; params?: unknown; level?: unknown; message?: unknown }>) {
      if (!entry || typeof entry !== 'object') continue;
      if (entry.kind === 'rpc' && typeof entry.id === 'number' && typeof entry.method === 'string') {
        const params = beside.length ? putBack(entry.params, beside) : entry.params;
        messages.push({ extensionId: this.instanceId, messageType: 'rpc-request', id: entry.id, method: entry.method, params: params ?? null, secret: this.secret });
      } else if (entry.kind === 'cancel' && typeof entry.id === 'number') {
        messages.push({ extensionId: this.instanceId, messageType: 'rpc-cancel', id: entry.id, secret: this.secret });
      } else if (entry.kind === 'log') {
        const level = entry.level === 'warn' || entry.level === 'error' ? entry.level : 'log';
        messages.push({ type: 'log', level, message: String(entry.message ?? '') });
      }
    }
    return messages;
  }

  /** Sets the interrupt deadline for the code about to run; answers it. */
  private enter(budgetMs: number): number {
    this.timeoutOfRunning = budgetMs;
    this.deadline = Date.now() + budgetMs;
    return this.deadline;
  }

  /** Jobs resumed by an answer run under the most generous deadline of the calls still open. */
  private sliceForJobs(): number {
    let latest = 0;
    for (const call of this.calls.values()) latest = Math.max(latest, call.deadline);
    return latest > Date.now() ? latest - Date.now() : UNBOUNDED_SLICE_MS;
  }

  private pump(): void {
    if (this.dead) return;
    const ran = this.runtime.executePendingJobs(this.limits.jobBudget);
    if (ran.error) ran.error.dispose();
    this.flush();
    if (this.runtime.hasPendingJob()) {
      // A job queue that does not drain within its budget: the page tears the worker down.
      this.dead = true;
      this.port.postMessage({ type: 'flood' });
      return;
    }
    this.settleCalls();
  }

  private settleCalls(): void {
    for (const [callId, call] of this.calls) {
      const state = this.vm.getPromiseState(call.handle);
      if (state.type === 'pending') continue;
      if (state.type === 'fulfilled') {
        const value = this.vm.dump(state.value);
        if (!state.notAPromise) state.value.dispose();
        this.finish(callId, call);
        this.port.postMessage({ type: 'call-result', callId, ok: true, value: value === undefined ? null : value });
      } else {
        const failure = this.failure(state.error, call.timeoutMs);
        this.finish(callId, call);
        this.port.postMessage({ type: 'call-result', callId, ok: false, ...failure });
      }
    }
  }

  private expire(callId: number): void {
    const call = this.calls.get(callId);
    if (!call) return;
    this.finish(callId, call);
    this.port.postMessage({ type: 'call-result', callId, ok: false, error: timeoutMessage(call.timeoutMs), name: 'TimeoutError' });
  }

  private finish(callId: number, call: ActiveCall): void {
    clearTimeout(call.timer);
    call.handle.dispose();
    this.calls.delete(callId);
  }

  /** The message and name of a thrown guest value; disposes the handle. */
  private failure(errorHandle: QuickJSHandle, timeoutMs: number): { error: string; name?: string } {
    let dumped: unknown;
    try {
      dumped = this.vm.dump(errorHandle);
    } catch {
      dumped = 'out of memory';
    }
    errorHandle.dispose();
    const record = dumped && typeof dumped === 'object' ? (dumped as { name?: unknown; message?: unknown }) : null;
    const message = record ? String(record.message ?? '') : String(dumped);
    const name = record && typeof record.name === 'string' ? record.name : undefined;
    if (message === 'interrupted') return { error: timeoutMessage(timeoutMs || this.timeoutOfRunning), name: 'TimeoutError' };
    return { error: message || 'Extension code threw a non-error value', name };
  }
}

/** Serves one extension instance over `port` until the page terminates it. */
export function runSandboxCore(port: CorePort, loadModule: (compiled?: WebAssembly.Module) => Promise<QuickJSWASMModule> = loadQuickJS): void {
  let session: Session | null = null;
  let queue: Promise<void> | null = null;
  const report = (error: unknown) => port.postMessage({ type: 'log', level: 'error', message: `sandbox core: ${String(error)}` });
  port.onMessage((message) => {
    // The module loads asynchronously; messages wait behind a start in arrival order.
    if (queue || (!session && 'type' in message && message.type === 'init')) {
      const next: Promise<void> = (queue ?? Promise.resolve())
        .then(() => handle(message))
        .catch(report)
        .finally(() => {
          if (queue === next) queue = null;
        });
      queue = next;
      return;
    }
    handle(message).catch(report);
  });

  async function handle(message: HostToSandbox): Promise<void> {
    if ('messageType' in message) {
      if (message.messageType === 'rpc-response') session?.rpcResponses([message]);
      return;
    }
    switch (message.type) {
      case 'init': {
        if (session) return;
        const module = await loadModule(message.runtimeModule);
        capModuleMemory(module, message.limits.memoryBytes);
        const runtime = module.newRuntime();
        runtime.setMemoryLimit(message.limits.memoryBytes);
        runtime.setMaxStackSize(message.limits.stackBytes);
        const vm = runtime.newContext();
        const next = new Session(port, runtime, vm, message.instanceId, message.secret, message.limits);
        const error = next.start(message.code, message.fileName);
        if (error) {
          port.postMessage({ type: 'init-error', error });
          return;
        }
        session = next;
        port.postMessage({ type: 'ready' });
        return;
      }
      case 'call':
        if (!session) {
          port.postMessage({ type: 'call-result', callId: message.callId, ok: false, error: 'Extension sandbox is not started' });
          return;
        }
        session.call(message.callId, message.method, message.args, message.timeoutMs);
        return;
      case 'cancel-call':
        session?.cancel(message.callId);
        return;
      case 'memory':
        port.postMessage({ type: 'memory', requestId: message.requestId, usedBytes: session?.memoryUsed() ?? 0 });
        return;
      case 'responses':
        session?.rpcResponses(message.messages);
        return;
    }
  }
}
