// A host for account tests: the HTTP service's commands answered with Node's
// own fetch (so requests really reach the loopback stubs), the six account
// commands over an in-memory keyring with fault injection, opened URLs
// recorded, and host events fired by the test.
import type { EventHandler, HostTransport } from '../../host';

interface PendingRequest {
  record: { method: string; url: string; headers: Array<[string, string]>; data: number[] | null };
  body?: Uint8Array;
  sent?: boolean;
}

export interface NodeHost extends HostTransport {
  /** service/account -> value, as the credential store holds them. */
  keyring: Map<string, string>;
  opened: string[];
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** Makes the next call of `cmd` fail with `message`. */
  failNext(cmd: string, message: string): void;
  /** While set, every keyring command fails with this message (the keyring daemon is stopped). */
  keyringDown: string | null;
  /** Answers `cmd` with a function of its own (window commands, deep links…). */
  answer(cmd: string, fn: (args: Record<string, unknown>) => unknown): void;
  fire(event: string, payload: unknown): void;
  /** Resolves once `opened` has at least `count` entries. */
  waitForOpened(count: number): Promise<string[]>;
}

const KINDS: Record<string, { prefix: string; value: string }> = {
  account_secure_token: { prefix: 'desktop-session-token:', value: 'token' },
  account_web_login_ticket: { prefix: 'desktop-web-login-ticket:', value: 'ticket' },
};

export function nodeHost(label = 'main'): NodeHost {
  const keyring = new Map<string, string>();
  const opened: string[] = [];
  const calls: NodeHost['calls'] = [];
  const failures = new Map<string, string>();
  const answers = new Map<string, (args: Record<string, unknown>) => unknown>();
  const listeners = new Map<string, Set<EventHandler<unknown>>>();
  const requests = new Map<number, PendingRequest>();
  const openedWaiters: Array<{ count: number; resolve: (urls: string[]) => void }> = [];
  let nextRid = 1;

  function keyringCommand(cmd: string, args: Record<string, unknown>): unknown {
    const [, base, operation] = /^(account_secure_token|account_web_login_ticket)_(get|set|clear)$/.exec(cmd)!;
    const kind = KINDS[base];
    const entry = `com.velnor.desktop-auth/${kind.prefix}${String(args.namespace)}`;
    if (operation === 'get') return keyring.get(entry) ?? null;
    if (operation === 'set') keyring.set(entry, String(args[kind.value]));
    else keyring.delete(entry);
    return null;
  }

  async function http(name: string, args: Record<string, unknown>): Promise<unknown> {
    if (name === 'fetch') {
      const rid = nextRid++;
      requests.set(rid, { record: args.clientConfig as PendingRequest['record'] });
      return rid;
    }
    const request = requests.get(args.rid as number);
    if (name === 'fetch_cancel' || name === 'fetch_cancel_body') {
      requests.delete(args.rid as number);
      return null;
    }
    if (!request) throw `resource id ${String(args.rid)} is invalid`;
    if (name === 'fetch_send') {
      const { method, url, headers, data } = request.record;
      let response: Response;
      try {
        response = await globalThis.fetch(url, {
          method,
          headers,
          body: data ? new Uint8Array(data) : undefined,
          redirect: 'manual',
        });
      } catch (error) {
        throw `error sending request: ${String(error)}`;
      }
      request.body = new Uint8Array(await response.arrayBuffer());
      return { status: response.status, statusText: response.statusText, url, headers: [...response.headers], rid: args.rid };
    }
    if (name === 'fetch_read_body') {
      if (request.sent) return [1];
      request.sent = true;
      return [...(request.body ?? []), 0];
    }
    return null;
  }

  const host: NodeHost = {
    keyring,
    opened,
    calls,
    failNext: (cmd, message) => failures.set(cmd, message),
    keyringDown: null,
    answer: (cmd, fn) => answers.set(cmd, fn),
    async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
      calls.push({ cmd, args });
      const failure = failures.get(cmd);
      if (failure !== undefined) {
        failures.delete(cmd);
        throw failure;
      }
      const custom = answers.get(cmd);
      if (custom) return (await custom(args)) as T;
      if (cmd.startsWith('plugin:http|')) return (await http(cmd.slice('plugin:http|'.length), args)) as T;
      if (cmd.startsWith('account_')) {
        if (host.keyringDown !== null) throw host.keyringDown;
        return keyringCommand(cmd, args) as T;
      }
      if (cmd === 'open_external_url') {
        opened.push(String(args.url));
        for (const waiter of [...openedWaiters]) {
          if (opened.length >= waiter.count) {
            openedWaiters.splice(openedWaiters.indexOf(waiter), 1);
            waiter.resolve([...opened]);
          }
        }
        return null as T;
      }
      return null as T;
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
      for (const handler of listeners.get(event) ?? []) handler({ event, payload });
    },
    waitForOpened(count) {
      if (opened.length >= count) return Promise.resolve([...opened]);
      return new Promise((resolve) => openedWaiters.push({ count, resolve }));
    },
  };
  return host;
}
