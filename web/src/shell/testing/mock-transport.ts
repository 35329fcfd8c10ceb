// A scripted host transport for component tests that need no store.
import { setTransport, type HostTransport } from '../../host';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface MockHost {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  handle(cmd: string, handler: Handler): void;
  callsOf(cmd: string): Array<Record<string, unknown>>;
}

export function installMockHost(label = 'main', handlers: Record<string, Handler> = {}): MockHost {
  const table = new Map(Object.entries(handlers));
  const calls: MockHost['calls'] = [];
  const transport: HostTransport = {
    async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
      calls.push({ cmd, args });
      const handler = table.get(cmd);
      if (!handler) throw new Error(`no answer scripted for ${cmd}`);
      return (await handler(args)) as T;
    },
    async listen() {
      return () => {};
    },
    async emit() {},
    windowLabel: () => label,
  };
  setTransport(transport);
  return {
    calls,
    handle: (cmd, handler) => table.set(cmd, handler),
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
  };
}
