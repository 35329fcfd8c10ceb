// The web UI's host API. Nothing else in the web UI touches the bridge.
import { transport, type EventHandler } from './transport';

export { setTransport, type HostTransport, type EventHandler } from './transport';

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<() => void> {
  return transport().listen<T>(event, handler);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return transport().emit(event, payload);
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return transport().emit(event, payload, target);
}

export function currentWindowLabel(): string {
  return transport().windowLabel();
}
