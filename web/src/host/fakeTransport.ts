// A scriptable transport for tests of the host wrappers: records invokes,
// answers them from a function, and lets a test fire host events.
import type { EventHandler, HostTransport } from './transport';

export interface FakeTransport extends HostTransport {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** Delivers a host event to the page's listeners. */
  fire(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

export function fakeTransport(
  answer: (cmd: string, args: Record<string, unknown>) => unknown = () => null,
  label = 'main',
): FakeTransport {
  const listeners = new Map<string, Set<EventHandler<unknown>>>();
  const calls: FakeTransport['calls'] = [];
  return {
    calls,
    async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
      calls.push({ cmd, args });
      const value = answer(cmd, args);
      if (value instanceof Error) throw value.message;
      return value as T;
    },
    async listen<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
      const set = listeners.get(event) ?? new Set();
      set.add(handler as EventHandler<unknown>);
      listeners.set(event, set);
      return () => set.delete(handler as EventHandler<unknown>);
    },
    async emit(): Promise<void> {},
    windowLabel: () => label,
    fire(event, payload) {
      for (const h of listeners.get(event) ?? []) h({ event, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
}
