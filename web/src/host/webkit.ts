// The real transport: calls go to the host through the webview's `ipc`
// message handler (one message, one reply), and the host hands events to
// the page by calling `window.__VELNOR_EVENTS__.deliver({event, payload})`.
import type { EventHandler, HostTransport } from './transport';

export interface IpcHandler {
  postMessage(message: string): Promise<unknown>;
}

export interface HostEvent {
  event: string;
  payload: unknown;
}

export interface EventReceiver {
  deliver(message: HostEvent): void;
}

/** What the page's global object carries inside the program's webviews. */
export interface HostGlobals {
  webkit?: { messageHandlers?: { ipc?: IpcHandler } };
  __VELNOR_WINDOW__?: { label: string };
  __VELNOR_EVENTS__?: EventReceiver;
}

/** The start of the console notice for an event that reaches a page without a listener for it. */
export const MISSING_LISTENER_NOTICE = '[host] no listener for delivered event';

type Reply = { ok: unknown } | { err: unknown };

function isReply(value: unknown): value is Reply {
  return typeof value === 'object' && value !== null && ('ok' in value || 'err' in value);
}

function encodeCall(cmd: string, args: unknown): string {
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
    const view = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return JSON.stringify({ cmd, bytes: Array.from(view) });
  }
  return JSON.stringify({ cmd, args });
}

interface Subscription {
  handlers: Set<EventHandler<unknown>>;
  registration: Promise<number>;
}

export function createWebkitTransport(globals: HostGlobals): HostTransport & EventReceiver {
  const ipc = globals.webkit?.messageHandlers?.ipc;
  if (!ipc) throw new Error('the webview IPC handler is not available');
  const subscriptions = new Map<string, Subscription>();

  async function invoke<T>(cmd: string, args: Record<string, unknown> | ArrayBuffer | ArrayBufferView = {}): Promise<T> {
    const raw = await ipc!.postMessage(encodeCall(cmd, args));
    const reply: unknown = typeof raw === 'string' ? JSON.parse(raw) : raw;
    if (!isReply(reply)) throw new Error(`malformed reply to ${cmd}`);
    if ('err' in reply) throw reply.err;
    return reply.ok as T;
  }

  async function unsubscribe(event: string, handler: EventHandler<unknown>): Promise<void> {
    const sub = subscriptions.get(event);
    if (!sub || !sub.handlers.delete(handler) || sub.handlers.size > 0) return;
    subscriptions.delete(event);
    const eventId = await sub.registration;
    await invoke('plugin:event|unlisten', { event, eventId });
  }

  return {
    invoke,
    async listen<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
      let sub = subscriptions.get(event);
      if (!sub) {
        const registration = invoke<number>('plugin:event|listen', { event });
        sub = { handlers: new Set(), registration };
        subscriptions.set(event, sub);
        registration.catch(() => {
          if (subscriptions.get(event) === sub) subscriptions.delete(event);
        });
      }
      const h = handler as EventHandler<unknown>;
      sub.handlers.add(h);
      try {
        await sub.registration;
      } catch (error) {
        sub.handlers.delete(h);
        throw error;
      }
      return () => {
        void unsubscribe(event, h).catch((error) => console.error('[host] unlisten failed:', event, error));
      };
    },
    async emit(event: string, payload?: unknown, target?: string): Promise<void> {
      if (target === undefined) {
        await invoke('plugin:event|emit', { event, payload: payload ?? null });
      } else {
        await invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });
      }
    },
    windowLabel(): string {
      const label = globals.__VELNOR_WINDOW__?.label;
      if (!label) throw new Error('the window label is not available');
      return label;
    },
    deliver(message: HostEvent): void {
      const sub = subscriptions.get(message.event);
      if (!sub) {
        // The host still held a subscription this page no longer has (a reload, or an unlisten on its way).
        console.warn(`${MISSING_LISTENER_NOTICE} "${message.event}"; the page stopped listening before the host delivered it`);
        return;
      }
      for (const handler of [...sub.handlers]) {
        try {
          handler({ event: message.event, payload: message.payload });
        } catch (error) {
          console.error('[host] event handler failed:', message.event, error);
        }
      }
    },
  };
}

/**
 * Installs the real transport when the page runs in one of the program's
 * webviews; answers whether it did. Safe to call more than once.
 */
export function installWebkitTransport(
  globals: HostGlobals,
  setTransport: (transport: HostTransport) => void,
): boolean {
  if (!globals.webkit?.messageHandlers?.ipc) return false;
  if (globals.__VELNOR_EVENTS__) return true;
  const transport = createWebkitTransport(globals);
  globals.__VELNOR_EVENTS__ = { deliver: (message) => transport.deliver(message) };
  setTransport(transport);
  return true;
}
