import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createMultiWindowHost, type MultiWindowHost } from '../host/multiWindowHost';
import { CommandBus, initCrossWindow, setBridgeLoaderForTests } from './command-bus';
import { buildCommandCatalog, initDebugListener, setCatalogTranslator } from './local-command-bridge';
import { localCommandMeta } from './local-command-meta';

interface Setup {
  host: MultiWindowHost;
  main: CommandBus;
  replies: Array<{ event: string; payload: unknown }>;
  pushes: unknown[];
}

async function mainWindow(): Promise<Setup> {
  const host = createMultiWindowHost(['main', 'capsule']);
  const pushes: unknown[] = [];
  host.answer('local_command_sync_commands', (args) => {
    pushes.push(args.commands);
    return (args.commands as unknown[]).length + 1;
  });
  const main = new CommandBus(host.transport('main'));
  setBridgeLoaderForTests(async () => initDebugListener);
  const replies: Setup['replies'] = [];
  const originalEmit = host.transport('main').emit;
  host.transport('main').emit = async (event, payload, target) => {
    if (event.startsWith('local-command:response:')) replies.push({ event, payload });
    return originalEmit(event, payload, target);
  };
  return { host, main, replies, pushes };
}

function request(host: MultiWindowHost, id: string, requestId: string, proof?: string): void {
  host.hostEmit('local-command:request', { requestId, id, args: { a: 1 }, requestProof: proof }, 'main');
}

describe('local command bridge', () => {
  beforeEach(() => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
    setCatalogTranslator(null);
  });

  it('runs a command only after the host accepted its proof, once', async () => {
    const s = await mainWindow();
    const handler = vi.fn(async () => undefined);
    s.main.register('x.y', handler, 'main');
    await initCrossWindow(s.main);

    request(s.host, 'x.y', 'r1', 'not-a-proof');
    await vi.waitFor(() => expect(s.replies).toHaveLength(1));
    expect(s.replies[0]).toEqual({
      event: 'local-command:response:r1',
      payload: { error: 'Rejected unauthenticated local command request: x.y', status: 403 },
    });
    expect(handler).not.toHaveBeenCalled();

    const proof = s.host.issueRequestProof('main', 'r2', 'x.y');
    request(s.host, 'x.y', 'r2', proof);
    await vi.waitFor(() => expect(s.replies).toHaveLength(2));
    expect(s.replies[1].payload).toEqual({ result: null });
    expect(handler).toHaveBeenCalledWith({ a: 1 });

    request(s.host, 'x.y', 'r2', proof);
    await vi.waitFor(() => expect(s.replies).toHaveLength(3));
    expect(s.replies[2].payload).toMatchObject({ status: 403 });
    expect(handler).toHaveBeenCalledTimes(1);

    request(s.host, 'x.y', 'r3');
    await vi.waitFor(() => expect(s.replies).toHaveLength(4));
    expect(s.replies[3].payload).toMatchObject({ status: 403 });
  });

  it('answers 404 for an id the bus lacks and 500 with the thrown text', async () => {
    const s = await mainWindow();
    s.main.register('x.fail', async () => {
      throw 'plain failure';
    });
    await initCrossWindow(s.main);
    request(s.host, 'gone.cmd', 'r1', s.host.issueRequestProof('main', 'r1', 'gone.cmd'));
    request(s.host, 'x.fail', 'r2', s.host.issueRequestProof('main', 'r2', 'x.fail'));
    await vi.waitFor(() => expect(s.replies).toHaveLength(2));
    const byEvent = Object.fromEntries(s.replies.map((r) => [r.event, r.payload]));
    expect(byEvent['local-command:response:r1']).toEqual({ error: 'Command not found: gone.cmd', status: 404 });
    expect(byEvent['local-command:response:r2']).toEqual({ error: 'plain failure', status: 500 });
  });

  it('relays a command whose scope is another window', async () => {
    const s = await mainWindow();
    const capsule = new CommandBus(s.host.transport('capsule'));
    const meta = { allowedCrossWindowSenders: ['main'] };
    capsule.register('capsule.getState', async () => ({ visible: true }), 'capsule', meta);
    s.main.register('capsule.getState', async () => 'not here', 'capsule', meta);
    await Promise.all([initCrossWindow(capsule), initCrossWindow(s.main)]);
    request(s.host, 'capsule.getState', 'r1', s.host.issueRequestProof('main', 'r1', 'capsule.getState'));
    await vi.waitFor(() => expect(s.replies).toHaveLength(1));
    expect(s.replies[0].payload).toEqual({ result: { visible: true } });
  });

  it('pushes the catalogue at start and on every server-ready', async () => {
    const s = await mainWindow();
    s.main.register('history.getRecent', async () => [], 'main', {
      description: 'commands.history.getRecent',
      localCommand: localCommandMeta('history', 'query', ['history', 'debug'], {
        target: 'main',
        effect: 'read',
        security: 'sensitive',
        availability: 'diagnostic',
      }),
    });
    s.main.register('internal.only', async () => null, 'main', { description: 'x', sensitive: true });
    s.main.register('solo', async () => null, 'main', { localCommand: localCommandMeta('misc', 'probe') });
    await initCrossWindow(s.main);
    expect(s.pushes).toHaveLength(1);
    s.host.hostEmit('local-command:server-ready', null, 'main');
    await vi.waitFor(() => expect(s.pushes).toHaveLength(2));
    expect(JSON.stringify(s.pushes[1])).toBe(
      JSON.stringify([
        {
          id: 'history.getRecent',
          title: 'commands.history.getRecent',
          domain: 'history',
          labels: ['history', 'debug'],
          kind: 'query',
          target: 'main',
          effect: 'read',
          security: 'sensitive',
          availability: 'diagnostic',
          execution: 'sync',
          internal: false,
          description: 'commands.history.getRecent',
          transport: ['http'],
        },
        {
          id: 'solo',
          title: 'solo',
          domain: 'misc',
          labels: ['solo'],
          kind: 'probe',
          availability: 'all',
          execution: 'sync',
          internal: false,
          description: 'solo',
          transport: ['http'],
        },
      ]),
    );
    setCatalogTranslator((key) => (key === 'solo' ? 'Solo' : key));
    expect(buildCommandCatalog(s.main)[1].title).toBe('Solo');
  });
});
