// The command bus of a window: commands by id, run here, forwarded to the
// window that owns them, or announced to every other window through the
// host's relay, which stamps each message with its real sender and a
// single-use proof that the receiving window redeems before it runs anything.
import { deriveRuntimeDiagnostics, readRuntimeDiagnostics, attachRuntimeDiagnostics } from '../shell/notify/runtime-diagnostics';
import { describeErrorMessage } from '../shell/notify/describe-error';
import { isVerboseLogEnabled } from '../shell/diagnostics/verbose-flags';
import { defaultBusHost, type BusHost } from './bus-host';
import type {
  CommandBusErrorPayload,
  CommandBusMessage,
  CommandBusResponse,
  CommandEntry,
  CommandGroup,
  CommandHandler,
  CommandMeta,
  CommandScope,
} from './types';

export const COMMAND_BUS_EVENT = 'command-bus';
export const COMMAND_BUS_RESPONSE_EVENT = 'command-bus:response';
export const RPC_TIMEOUT_MS = 30_000;
export const SLOW_WARNING_MS = 5_000;
export const READY_TIMEOUT_MS = 30_000;

export class TimeoutError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'TimeoutError';
  }
}

/** Races `promise` against a timer that rejects with a TimeoutError. */
export function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new TimeoutError(message)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

type Stage = 'awaiting-listen' | 'awaiting-emit' | 'awaiting-response';

interface InFlightRequest {
  id: string;
  requestId: string;
  target: string;
  sentAt: number;
  slowTimer: ReturnType<typeof setTimeout>;
  listenReadyAt?: number;
  emittedAt?: number;
}

function stageOf(entry: InFlightRequest): Stage {
  if (entry.listenReadyAt === undefined) return 'awaiting-listen';
  if (entry.emittedAt === undefined) return 'awaiting-emit';
  return 'awaiting-response';
}

const now = (): number => performance.now();

/** A command counts as sensitive when any of its metadata says so. */
export function isSensitiveCommand(meta: CommandMeta | undefined): boolean {
  if (!meta) return false;
  const local = meta.localCommand;
  return (
    meta.sensitive === true ||
    meta.auth === 'sensitive' ||
    meta.auth === 'always' ||
    meta.sideEffect === 'write' ||
    meta.sideEffect === 'destructive' ||
    local?.security === 'protected' ||
    local?.security === 'sensitive' ||
    local?.effect === 'write' ||
    local?.effect === 'destructive' ||
    local?.effect === 'external'
  );
}

interface ExecuteLocalOptions {
  enforceScope?: boolean;
  sender?: string;
}

export class CommandBus {
  readonly commands = new Map<string, CommandEntry>();
  currentLabel: string | null = null;
  readonly ready: Promise<void>;
  resolveDescription: (text: string) => string = (text) => text;
  readonly inFlight = new Map<string, InFlightRequest>();
  forward: (id: string, args: unknown, target: string) => Promise<void> = async () => {
    console.warn('[CommandBus] Cross-window forwarding not initialized.');
  };
  forwardWithResponse: (id: string, args: unknown, target: string) => Promise<unknown> = async () => {
    console.warn('[CommandBus] Cross-window request-response not initialized.');
    return undefined;
  };

  private resolveReady!: () => void;
  private readyTimer!: ReturnType<typeof setTimeout>;
  private readyDone = false;

  constructor(readonly host: BusHost = defaultBusHost) {
    this.ready = new Promise<void>((resolve, reject) => {
      this.resolveReady = resolve;
      this.readyTimer = setTimeout(() => {
        if (this.readyDone) return;
        reject(new TimeoutError('[CommandBus] Cross-window init timed out — was initCrossWindow called?'));
      }, READY_TIMEOUT_MS);
    });
    // Nobody may be waiting yet; the rejection still reaches those who do.
    this.ready.catch(() => {});
  }

  register(id: string, handler: CommandHandler, scope: CommandScope = 'local', meta?: CommandMeta): void {
    if (this.commands.has(id)) console.warn(`[CommandBus] Command "${id}" is already registered, overwriting.`);
    this.commands.set(id, { handler: async (args) => handler(args), scope, meta });
  }

  unregister(id: string): void {
    this.commands.delete(id);
  }

  clearCommands(): void {
    this.commands.clear();
  }

  getCommand(id: string): CommandEntry | undefined {
    return this.commands.get(id);
  }

  list(): string[] {
    return [...this.commands.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  }

  markReady(): void {
    if (this.readyDone) return;
    this.readyDone = true;
    clearTimeout(this.readyTimer);
    this.resolveReady();
  }

  execute<T = unknown>(id: string, args?: unknown): Promise<T> {
    return this.executeDynamic(id, args) as Promise<T>;
  }

  async executeDynamic(id: string, args?: unknown): Promise<unknown> {
    const entry = this.commands.get(id);
    if (!entry) {
      if (this.currentLabel === null) {
        await this.ready;
        return this.executeDynamic(id, args);
      }
      if (this.currentLabel !== 'main') return this.forwardWithResponse(id, args, 'main');
      throw new Error(`[CommandBus] Command "${id}" is not registered.`);
    }
    if (entry.scope === 'broadcast') {
      this.forward(id, args, 'broadcast').catch((error) => console.error(`[CommandBus] Broadcast forward failed: ${id}`, error));
      return entry.handler(args);
    }
    if (entry.scope === 'local') return entry.handler(args);
    if (this.currentLabel === null) {
      await this.ready;
      return this.executeDynamic(id, args);
    }
    if (entry.scope !== this.currentLabel) return this.forwardWithResponse(id, args, entry.scope);
    return entry.handler(args);
  }

  async executeLocal(id: string, args: unknown, options: ExecuteLocalOptions = {}): Promise<unknown> {
    const entry = this.commands.get(id);
    if (!entry) throw new Error(`[CommandBus] Command "${id}" is not registered.`);
    if (options.enforceScope && !this.scopeAllowedHere(entry.scope)) {
      throw new Error(`[CommandBus] Command "${id}" is not available in window "${this.currentLabel ?? 'unknown'}".`);
    }
    if (options.sender !== undefined && !this.senderAllowed(entry, options.sender)) {
      throw new Error(`[CommandBus] Command "${id}" is not available from sender "${options.sender}".`);
    }
    return entry.handler(args);
  }

  executeInbound(id: string, args: unknown, { sender }: { sender: string }): Promise<unknown> {
    return this.executeLocal(id, args, { enforceScope: true, sender });
  }

  help(id?: string): void {
    printHelp(this, id);
  }

  private scopeAllowedHere(scope: CommandScope): boolean {
    return scope === 'local' || scope === 'broadcast' || scope === this.currentLabel;
  }

  private senderAllowed(entry: CommandEntry, sender: string): boolean {
    if (entry.scope === 'local') return false;
    const allowed = entry.meta?.allowedCrossWindowSenders;
    if (allowed) return allowed.includes(sender);
    return !isSensitiveCommand(entry.meta);
  }
}

function printHelp(bus: CommandBus, id?: string): void {
  if (id !== undefined) {
    const entry = bus.getCommand(id);
    if (!entry) {
      console.log(`Command "${id}" not found. Use commandBus.help() to list all.`);
      return;
    }
    const lines = ['', `  ${id}`, `  ${'─'.repeat(40)}`, `  scope:  ${entry.scope}`];
    if (entry.meta?.description) lines.push(`  desc:   ${bus.resolveDescription(entry.meta.description)}`);
    const example = entry.meta?.example !== undefined ? `, ${JSON.stringify(entry.meta.example)}` : '';
    lines.push(`  usage:  commandBus.execute('${id}'${example})`, '');
    console.log(lines.join('\n'));
    return;
  }
  const groups = new Map<string, Array<{ action: string; entry: CommandEntry }>>();
  for (const commandId of bus.list()) {
    const dot = commandId.indexOf('.');
    const [group, action] = dot > 0 ? [commandId.slice(0, dot), commandId.slice(dot + 1)] : ['(other)', commandId];
    const list = groups.get(group) ?? [];
    list.push({ action, entry: bus.getCommand(commandId)! });
    groups.set(group, list);
  }
  const lines = ['', `  Command Bus — ${bus.commands.size} commands registered`, ''];
  for (const group of [...groups.keys()].sort((a, b) => a.localeCompare(b))) {
    lines.push(`  ${group}`);
    const actions = groups.get(group)!.sort((a, b) => a.action.localeCompare(b.action));
    for (const { action, entry } of actions) {
      const scope = entry.scope === 'local' ? '' : ` [${entry.scope}]`;
      const description = entry.meta?.description ? ` — ${bus.resolveDescription(entry.meta.description)}` : '';
      lines.push(`    .${action}${scope}${description}`);
    }
    lines.push('');
  }
  lines.push("  Use commandBus.help('command.id') for details and usage example.", '');
  console.log(lines.join('\n'));
}

/** Registers every entry of a group as "{prefix}.{name}", in the object's order. */
export function registerCommandGroup<G extends CommandGroup>(bus: CommandBus, prefix: string, group: G): G {
  for (const [name, record] of Object.entries(group)) {
    bus.register(`${prefix}.${name}`, (args) => record.handler(args), record.scope ?? 'local', record.meta);
  }
  return group;
}

/** Sends {id, args, target} through the host relay, requestId only when there is one. */
export function emitCommandBus(
  host: BusHost,
  message: { id: string; args?: unknown; target: string; requestId?: string },
): Promise<void> {
  const args: Record<string, unknown> = { id: message.id, args: message.args ?? null, target: message.target };
  if (message.requestId) args.requestId = message.requestId;
  return host.invoke<void>('command_bus_emit', args);
}

/** Has the host consume a received message's proof; false without a proof or on failure. */
export async function verifySender(host: BusHost, sender: string, senderProof: string | undefined, requestId?: string): Promise<boolean> {
  if (!senderProof) return false;
  const args: Record<string, unknown> = { sender, senderProof };
  if (requestId) args.requestId = requestId;
  try {
    return (await host.invoke<boolean>('command_bus_consume_sender_proof', args)) === true;
  } catch (error) {
    console.warn('[CommandBus] Sender verification failed:', error);
    return false;
  }
}

export function getInFlightRpcSnapshot(bus: CommandBus = commandBus): {
  count: number;
  entries: Array<{ id: string; target: string; ageMs: number; stage: Stage }>;
} {
  const at = now();
  const entries = [...bus.inFlight.values()].map((entry) => ({
    id: entry.id,
    target: entry.target,
    ageMs: Math.floor(at - entry.sentAt),
    stage: stageOf(entry),
  }));
  return { count: entries.length, entries };
}

type ResponseHandler = (payload: CommandBusResponse) => void;

/**
 * One listener per bus for every answer from other windows, registered on the
 * first request and kept: a listener per request would cost a registration
 * and a removal at the host for each call.
 */
class ResponseRouter {
  private readonly waiting = new Map<string, ResponseHandler>();
  private registration: Promise<void> | null = null;
  private registered = false;

  constructor(private readonly bus: CommandBus) {}

  /**
   * Calls `onReady` once answers for `requestId` reach `handler`, with the
   * function that stops that; `onFail` when the listener cannot be registered.
   * With the listener in place `onReady` runs at once, so the request leaves
   * before any work the caller's tick queued (a render of the page, say).
   */
  await(requestId: string, handler: ResponseHandler, onReady: (stop: () => void) => void, onFail: (error: unknown) => void): void {
    this.waiting.set(requestId, handler);
    const stop = () => this.waiting.delete(requestId);
    if (this.registered) {
      onReady(stop);
      return;
    }
    this.register().then(
      () => onReady(stop),
      (error) => {
        stop();
        onFail(error);
      },
    );
  }

  private register(): Promise<void> {
    if (!this.registration) {
      const registration = this.bus.host
        .listen<CommandBusResponse>(COMMAND_BUS_RESPONSE_EVENT, ({ payload }) => {
          if (payload) this.waiting.get(payload.requestId)?.(payload);
        })
        .then(() => {
          this.registered = true;
        });
      // A failed registration is tried again by the next request.
      registration.catch(() => {
        if (this.registration === registration) this.registration = null;
      });
      this.registration = registration;
    }
    return this.registration;
  }
}

const responseRouters = new WeakMap<CommandBus, ResponseRouter>();

function responsesOf(bus: CommandBus): ResponseRouter {
  let router = responseRouters.get(bus);
  if (!router) responseRouters.set(bus, (router = new ResponseRouter(bus)));
  return router;
}

function forwardWithResponse(bus: CommandBus, id: string, args: unknown, target: string): Promise<unknown> {
  const requestId = crypto.randomUUID();
  const short = requestId.slice(0, 8);
  const sentAt = now();
  return new Promise((resolve, reject) => {
    let settled = false;
    let stopListening: (() => void) | null = null;
    const entry: InFlightRequest = {
      id,
      requestId,
      target,
      sentAt,
      slowTimer: setTimeout(() => {
        if (bus.inFlight.has(requestId)) {
          console.warn(
            `[RPC] slow ${id} req=${short} target=${target} stage=${stageOf(entry)} elapsed=${Math.round(now() - sentAt)}ms`,
          );
        }
      }, SLOW_WARNING_MS),
    };
    bus.inFlight.set(requestId, entry);
    const settle = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(entry.slowTimer);
      clearTimeout(timeout);
      bus.inFlight.delete(requestId);
      stopListening?.();
      outcome();
    };
    const timeout = setTimeout(() => {
      if (settled) return;
      console.error(`[RPC] TIMEOUT ${id} req=${short} target=${target} stage=${stageOf(entry)} inFlight=${bus.inFlight.size}`);
      settle(() => reject(new Error(`[CommandBus] RPC timeout after ${RPC_TIMEOUT_MS}ms: ${id}`)));
    }, RPC_TIMEOUT_MS);

    responsesOf(bus).await(
      requestId,
      (payload) => {
        if (settled) return;
        if (payload.error) {
          const error = new Error(payload.error.message);
          error.name = payload.error.name;
          attachRuntimeDiagnostics(error, readRuntimeDiagnostics({ diagnostics: payload.error.diagnostics }));
          settle(() => reject(error));
          console.debug(`[RPC] recv-err ${id} req=${short} ms=${Math.round(now() - sentAt)}`);
          return;
        }
        settle(() => resolve(payload.result));
      },
      (stop) => {
        if (settled) {
          stop();
          return;
        }
        stopListening = stop;
        entry.listenReadyAt = now();
        emitCommandBus(bus.host, { id, args, target, requestId }).then(
          () => {
            entry.emittedAt = now();
          },
          (error) => {
            console.error(`[RPC] emit-fail ${id} req=${short} target=${target}`, error);
            settle(() => reject(error));
          },
        );
      },
      (error) => {
        console.error(`[RPC] listen-fail ${id} req=${short}`, error);
        settle(() => reject(error));
      },
    );
  });
}

function errorPayload(id: string, error: unknown): { diagnostics: unknown; message: string; name: string } {
  const diagnostics = deriveRuntimeDiagnostics(error) ?? { commandId: id, source: 'command-bus' };
  return { diagnostics, message: describeErrorMessage(error), name: error instanceof Error ? error.name : 'Error' };
}

async function receive(bus: CommandBus, message: CommandBusMessage): Promise<void> {
  const label = bus.currentLabel;
  if (!message || message.sender === label) return;
  if (message.target !== 'broadcast' && message.target !== label) return;
  const { id, args, sender, senderProof, requestId } = message;
  const reply = (payload: { result: unknown } | { error: CommandBusErrorPayload }) =>
    bus.host
      .emit(COMMAND_BUS_RESPONSE_EVENT, { requestId, ...payload }, sender)
      .catch((error) => console.error(`[CommandBus] Cross-window command failed: ${id}`, error));

  if (!requestId) {
    if (!(await verifySender(bus.host, sender, senderProof))) {
      console.error(`[CommandBus] Rejected unauthenticated sender "${sender}" for ${id}`);
      return;
    }
    if (!bus.getCommand(id)) return;
    await bus.executeInbound(id, args, { sender }).catch((error) => console.error(`[CommandBus] Cross-window command failed: ${id}`, error));
    return;
  }

  const short = requestId.slice(0, 8);
  const started = now();
  if (isVerboseLogEnabled('rpc')) console.debug(`[RPC] recv ${id} req=${short} from=${sender}`);
  const slow = setTimeout(() => console.warn(`[RPC] slow-handler ${id} req=${short} still running after 5000ms`), SLOW_WARNING_MS);
  if (!(await verifySender(bus.host, sender, senderProof, requestId))) {
    clearTimeout(slow);
    await reply({ error: { message: `[CommandBus] Rejected unauthenticated sender "${sender}".`, name: 'Error' } });
    return;
  }
  try {
    const result = await bus.executeInbound(id, args, { sender });
    clearTimeout(slow);
    await reply({ result });
  } catch (error) {
    clearTimeout(slow);
    console.debug(`[RPC] handler-err ${id} req=${short} ms=${Math.round(now() - started)}`);
    await reply({ error: errorPayload(id, error) });
  }
}

/** Loads the main window's local command bridge; replaced by tests. */
let loadBridge = async () => (await import('./local-command-bridge')).initDebugListener;

export function setBridgeLoaderForTests(loader: typeof loadBridge): void {
  loadBridge = loader;
}

/** Connects a bus to the host relay; answers the removal of its `command-bus` listener. */
export async function initCrossWindow(bus: CommandBus = commandBus): Promise<() => void> {
  try {
    bus.currentLabel = bus.host.windowLabel();
    bus.forward = (id, args, target) => emitCommandBus(bus.host, { id, args, target });
    bus.forwardWithResponse = (id, args, target) => forwardWithResponse(bus, id, args, target);
    const stop = await bus.host.listen<CommandBusMessage>(COMMAND_BUS_EVENT, ({ payload }) => {
      void receive(bus, payload);
    });
    if (bus.currentLabel === 'main') {
      const initDebugListener = await loadBridge();
      await initDebugListener(bus);
    }
    return stop;
  } finally {
    bus.markReady();
  }
}

export const commandBus = new CommandBus();

if (typeof window !== 'undefined') (window as unknown as { commandBus: CommandBus }).commandBus = commandBus;
