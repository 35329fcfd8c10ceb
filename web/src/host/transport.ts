// The one link between the web UI and the host. The real transport talks to
// the webview's IPC bridge (./webkit.ts, installed at page start); tests
// install a mock with setTransport().

export type EventHandler<T = unknown> = (event: { event: string; payload: T }) => void;

export interface HostTransport {
  /** Calls a host command (or "plugin:NAME|command"); rejects with the host's error value. */
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  /** Subscribes to a host or page event; resolves to the function that ends the subscription. */
  listen<T>(event: string, handler: EventHandler<T>): Promise<() => void>;
  /** Sends an event to every window, or to one window when `target` is given. */
  emit(event: string, payload?: unknown, target?: string): Promise<void>;
  /** Label of the window this page runs in. */
  windowLabel(): string;
}

let current: HostTransport | null = null;

export function setTransport(transport: HostTransport | null): void {
  current = transport;
}

export function transport(): HostTransport {
  if (!current) throw new Error('host transport is not available');
  return current;
}
