// The extension host's side of the sandbox transport: checks each request's
// secret and permission, runs the method's handler and answers, and tears an
// instance's state down when it goes away.
import type { ExtensionPermission } from '../manifest';
import type { BodyChunk } from '../network/bodyChunks';
import { emitEventItems, emptyEventItemsAnswer, eventItemsOptionsOf, type EventItemsPorts } from '../network/eventItems';
import type { RpcCancelMessage, RpcRequestMessage, RpcResponseMessage } from './protocol';

export const RPC_AUTH_FAILED = 'RPC auth failed';

/** What a method handler knows of its caller. */
export interface RpcContext {
  instanceId: string;
  /** The id of the guest's request message. */
  requestId: number;
  extensionId: string;
  permissions: readonly string[];
  /** Aborted when the guest cancels the request or the instance is torn down. */
  signal: AbortSignal;
  /** Keeps a body reader until it is done; teardown cancels what is left. */
  trackBodyReader(bodyStreamId: string, reader: BodyReader): void;
  forgetBodyReader(bodyStreamId: string): void;
  bodyReader(bodyStreamId: string): BodyReader | undefined;
  /** Remembers a database handle opened for the instance; teardown closes it. */
  trackDatabase(handle: string): void;
  ownsDatabase(handle: string): boolean;
  forgetDatabase(handle: string): void;
}

export interface BodyReader {
  cancel(): Promise<void> | void;
}

export interface RpcMethod {
  /** The permissions the caller needs; a function for methods whose need depends on the arguments. */
  permission?: ExtensionPermission | ((params: unknown) => ExtensionPermission[]);
  handler(params: unknown, context: RpcContext): Promise<unknown> | unknown;
}

/** The host object of a running instance, as the transport needs it. */
export interface RpcHostObject {
  extensionId: string;
  permissions: readonly string[];
  /** Posts a response into the instance's sandbox. */
  post(message: RpcResponseMessage): void;
}

/** An abort controller made when a handler first asks for its signal: most requests never do. */
export class LazyAbort {
  private controller: AbortController | null = null;
  private aborted = false;

  get signal(): AbortSignal {
    if (!this.controller) {
      this.controller = new AbortController();
      if (this.aborted) this.controller.abort();
    }
    return this.controller.signal;
  }

  abort(): void {
    this.aborted = true;
    this.controller?.abort();
  }
}

export type CloseDatabase = (handle: string) => Promise<void>;

export class RpcDispatcher {
  private readonly methods = new Map<string, RpcMethod>();
  private readonly secrets = new Map<string, string>();
  private readonly hosts = new Map<string, RpcHostObject>();
  readonly rpcAbortControllers = new Map<string, LazyAbort>();
  readonly fetchBodyReaders = new Map<string, Map<string, BodyReader>>();
  readonly databases = new Map<string, Set<string>>();

  constructor(private readonly closeDatabase: CloseDatabase = async () => undefined) {
    const missing = async () => {
      throw new Error('Extension network is not available');
    };
    registerHttpHandlers(this, { request: missing, bodyRead: missing, bodyCancel: missing });
  }

  /** Adds or replaces methods of the table. */
  registerMethods(methods: Record<string, RpcMethod>): void {
    for (const [name, method] of Object.entries(methods)) this.methods.set(name, method);
  }

  hasMethod(name: string): boolean {
    return this.methods.has(name);
  }

  /** Runs a method for a caller already inside a request, with the caller's permissions. */
  async callFrom(context: RpcContext, name: string, params: unknown): Promise<unknown> {
    const method = this.methods.get(name);
    if (!method) throw new Error(`Unknown extension method ${name}`);
    const needed = typeof method.permission === 'function' ? method.permission(params) : method.permission ? [method.permission] : [];
    const missing = needed.find((permission) => !context.permissions.includes(permission));
    if (missing) throw new Error(`Extension ${context.instanceId} requires "${missing}" permission to call ${name}`);
    return method.handler(params, context);
  }

  attach(instanceId: string, secret: string, host: RpcHostObject): void {
    this.secrets.set(instanceId, secret);
    this.hosts.set(instanceId, host);
  }

  secretOf(instanceId: string): string | undefined {
    return this.secrets.get(instanceId);
  }

  async handle(message: RpcRequestMessage | RpcCancelMessage, post: (m: RpcResponseMessage) => void): Promise<void> {
    const instanceId = message.extensionId;
    const secret = this.secrets.get(instanceId);
    if (secret === undefined) return;
    if (message.secret !== secret) {
      post({ extensionId: instanceId, messageType: 'rpc-response', id: message.id, error: RPC_AUTH_FAILED });
      return;
    }
    if (message.messageType === 'rpc-cancel') {
      const key = `${instanceId}:${message.id}`;
      this.rpcAbortControllers.get(key)?.abort();
      this.rpcAbortControllers.delete(key);
      return;
    }
    const answer = (body: { result?: unknown; error?: string }) => {
      // An instance restarted or torn down meanwhile gets nothing.
      if (this.secrets.get(instanceId) !== secret) return;
      post({ extensionId: instanceId, messageType: 'rpc-response', id: message.id, ...body });
    };
    const host = this.hosts.get(instanceId);
    if (!host) {
      answer({ error: `No host for extension ${instanceId}` });
      return;
    }
    const method = this.methods.get(message.method);
    if (!method) {
      answer({ error: `Unknown extension method ${message.method}` });
      return;
    }
    const needed = typeof method.permission === 'function' ? method.permission(message.params) : method.permission ? [method.permission] : [];
    const missing = needed.find((permission) => !host.permissions.includes(permission));
    if (missing) {
      answer({ error: `Extension ${instanceId} requires "${missing}" permission to call ${message.method}` });
      return;
    }
    const key = `${instanceId}:${message.id}`;
    const controller = new LazyAbort();
    this.rpcAbortControllers.set(key, controller);
    try {
      const result = await method.handler(message.params, this.context(instanceId, message.id, host, controller));
      answer({ result: result === undefined ? null : result });
    } catch (error) {
      answer({ error: errorText(error) });
    } finally {
      if (this.rpcAbortControllers.get(key) === controller) this.rpcAbortControllers.delete(key);
    }
  }

  /** Forgets the instance: cancels its readers, aborts its requests, closes its databases. */
  async teardown(instanceId: string): Promise<void> {
    const readers = this.fetchBodyReaders.get(instanceId);
    this.fetchBodyReaders.delete(instanceId);
    for (const reader of readers?.values() ?? []) {
      try {
        await reader.cancel();
      } catch {
        // A reader that fails to cancel is gone all the same.
      }
    }
    const prefix = `${instanceId}:`;
    for (const [key, controller] of [...this.rpcAbortControllers]) {
      if (!key.startsWith(prefix)) continue;
      controller.abort();
      this.rpcAbortControllers.delete(key);
    }
    const handles = this.databases.get(instanceId);
    this.databases.delete(instanceId);
    for (const handle of handles ?? []) await this.closeDatabase(handle).catch(() => undefined);
    this.hosts.delete(instanceId);
    this.secrets.delete(instanceId);
  }

  private context(instanceId: string, requestId: number, host: RpcHostObject, abort: LazyAbort): RpcContext {
    const readers = () => {
      let map = this.fetchBodyReaders.get(instanceId);
      if (!map) this.fetchBodyReaders.set(instanceId, (map = new Map()));
      return map;
    };
    return {
      instanceId,
      requestId,
      extensionId: host.extensionId,
      permissions: host.permissions,
      get signal() {
        return abort.signal;
      },
      trackBodyReader: (id, reader) => void readers().set(id, reader),
      forgetBodyReader: (id) => void this.fetchBodyReaders.get(instanceId)?.delete(id),
      bodyReader: (id) => this.fetchBodyReaders.get(instanceId)?.get(id),
      trackDatabase: (handle) => {
        let set = this.databases.get(instanceId);
        if (!set) this.databases.set(instanceId, (set = new Set()));
        set.add(handle);
      },
      ownsDatabase: (handle) => this.databases.get(instanceId)?.has(handle) ?? false,
      forgetDatabase: (handle) => void this.databases.get(instanceId)?.delete(handle),
    };
  }
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** The handlers of the `http.*` methods; the extension network module provides them. */
export interface HttpHandlers {
  request(params: unknown, context: RpcContext): Promise<unknown>;
  bodyRead(params: unknown, context: RpcContext): Promise<unknown>;
  bodyCancel(params: unknown, context: RpcContext): Promise<unknown>;
}

/**
 * Plugs the network handlers into a method table; every `http.*` method needs
 * "network". `http.body.emitEvents` reads an event stream through the same
 * handlers, sending the items it grows with `capability.emit`; a request with
 * `events` does so at once when its answer is a success, and answers the head
 * with what the stream held instead of a body.
 */
export function registerHttpHandlers(dispatcher: RpcDispatcher, handlers: HttpHandlers): void {
  const ports = (context: RpcContext): EventItemsPorts => ({
    read: (read) => handlers.bodyRead(read, context) as Promise<BodyChunk>,
    cancel: (read) => handlers.bodyCancel(read, context),
    emit: (streamId, item) => dispatcher.callFrom(context, 'capability.emit', { streamId, data: item }),
    signal: context.signal,
  });
  dispatcher.registerMethods({
    'http.request': {
      permission: 'network',
      handler: async (params, context) => {
        const { events, ...request } = (params && typeof params === 'object' ? params : {}) as Record<string, unknown>;
        if (events === undefined) return handlers.request(params, context);
        // Checked before anything is sent.
        const options = eventItemsOptionsOf(events);
        const head = (await handlers.request(request, context)) as { status?: number; bodyStreamId?: unknown };
        const status = Number(head.status);
        if (status < 200 || status >= 300) return head;
        const { bodyStreamId, ...rest } = head;
        if (bodyStreamId === undefined) return { ...rest, events: emptyEventItemsAnswer(options) };
        options.read.bodyStreamId = bodyStreamId;
        return { ...rest, events: await emitEventItems(options, ports(context)) };
      },
    },
    'http.body.read': { permission: 'network', handler: (p, c) => handlers.bodyRead(p, c) },
    'http.body.cancel': { permission: 'network', handler: (p, c) => handlers.bodyCancel(p, c) },
    'http.body.emitEvents': { permission: 'network', handler: (p, c) => emitEventItems(eventItemsOptionsOf(p), ports(c)) },
  });
}
