// A simulated host for the shell's tests: the store service in memory (shared
// with the store layer's own tests) plus scripted answers for other commands.
import { setTransport, type HostTransport } from '../../host';
import { initLocalStore, initStore, MutationLock, TaskQueue, type KvAdapterOptions } from '../store';
import { resetLocalStoreForTests } from '../store/local-store';
import { resetMigrationHealthForTests } from '../store/migration-health';
import { resetSettingsStoreForTests } from '../store/settings-store';
import { MemoryStoreHost } from '../store/testing/memory-store-host';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface ShellHost {
  store: MemoryStoreHost;
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** Answers a command (a thrown error or rejected promise becomes the host's error). */
  handle(cmd: string, handler: CommandHandler): void;
  callsOf(cmd: string): Array<Record<string, unknown>>;
  /** Delivers a host event to this window's listeners. */
  emitEvent(event: string, payload: unknown): Promise<void>;
}

function adapterOptions(host: MemoryStoreHost, window: string): KvAdapterOptions {
  return {
    service: host.client(window),
    resolvePath: async (name) => host.pathOf(name),
    lock: new MutationLock(new TaskQueue()),
    onCloseRequested: () => () => {},
  };
}

export async function startShellHost(
  options: { window?: string; settings?: Record<string, unknown>; local?: Record<string, unknown> } = {},
): Promise<ShellHost> {
  const window = options.window ?? 'main';
  resetMigrationHealthForTests();
  resetSettingsStoreForTests();
  resetLocalStoreForTests();
  const store = new MemoryStoreHost();
  const storeTransport = store.transport(window);
  const handlers = new Map<string, CommandHandler>();
  const calls: ShellHost['calls'] = [];

  const transport: HostTransport = {
    async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
      if (cmd.startsWith('plugin:store|') || cmd === 'get_client_store_file_path') return storeTransport.invoke<T>(cmd, args);
      calls.push({ cmd, args });
      const handler = handlers.get(cmd);
      if (!handler) throw new Error(`no answer scripted for ${cmd}`);
      return (await handler(args)) as T;
    },
    listen: (event, handler) => storeTransport.listen(event, handler),
    emit: (event, payload, target) => storeTransport.emit(event, payload, target),
    windowLabel: () => window,
  };
  setTransport(transport);

  await initStore({ adapter: adapterOptions(store, window), preferredLanguages: ['en'] });
  await initLocalStore({ adapter: adapterOptions(store, window) });
  const { storeSet, localSet } = await import('../store');
  for (const [key, value] of Object.entries(options.settings ?? {})) await storeSet(key, value);
  for (const [key, value] of Object.entries(options.local ?? {})) await localSet(key, value);

  return {
    store,
    calls,
    handle: (cmd, handler) => handlers.set(cmd, handler),
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    emitEvent: (event, payload) => storeTransport.emit(event, payload),
  };
}
