import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createMultiWindowHost, type MultiWindowHost } from '../host/multiWindowHost';
import { CommandBus, getInFlightRpcSnapshot, initCrossWindow, registerCommandGroup, setBridgeLoaderForTests } from './command-bus';

const settle = async (rounds = 20) => {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
};

async function threeWindows(): Promise<{ host: MultiWindowHost; main: CommandBus; translation: CommandBus; capsule: CommandBus }> {
  const host = createMultiWindowHost(['main', 'translation', 'capsule']);
  const [main, translation, capsule] = ['main', 'translation', 'capsule'].map((label) => new CommandBus(host.transport(label)));
  await Promise.all([initCrossWindow(main), initCrossWindow(translation), initCrossWindow(capsule)]);
  return { host, main, translation, capsule };
}

describe('command bus across windows', () => {
  beforeEach(() => {
    setBridgeLoaderForTests(async () => async () => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('forwards a main-scope command from another window and returns main’s result', async () => {
    const { host, main, translation } = await threeWindows();
    main.register('x.y', async (args) => ({ doubled: (args as number) * 2, where: main.currentLabel }), 'main');
    translation.register('x.y', async () => 'wrong window', 'main');
    await expect(translation.execute('x.y', 21)).resolves.toEqual({ doubled: 42, where: 'main' });
    expect(await main.execute('x.y', 1)).toEqual({ doubled: 2, where: 'main' });
    const consumes = host.transport('main').calls.filter((call) => call.cmd === 'command_bus_consume_sender_proof');
    expect(consumes).toHaveLength(1);
    expect(consumes[0].args).toMatchObject({ sender: 'translation' });
  });

  it('refuses a local-scope command to other windows, and an unknown id in main', async () => {
    const { main, translation } = await threeWindows();
    main.register('x.y', async () => 'secret');
    await expect(translation.execute('x.y')).rejects.toThrow('[CommandBus] Command "x.y" is not available from sender "translation".');
    await expect(translation.execute('nowhere.at')).rejects.toThrow('[CommandBus] Command "nowhere.at" is not registered.');
  });

  it('applies the sender rule: sensitive commands only to named windows', async () => {
    const { main, translation, capsule } = await threeWindows();
    main.register('a.ext', async () => 'ran', 'main', { localCommand: { domain: 'a', kind: 'mutation', effect: 'external' } });
    main.register('a.named', async () => 'ran', 'main', {
      localCommand: { domain: 'a', kind: 'mutation', effect: 'external' },
      allowedCrossWindowSenders: ['capsule'],
    });
    await expect(translation.execute('a.ext')).rejects.toThrow('is not available from sender "translation"');
    await expect(capsule.execute('a.named')).resolves.toBe('ran');
    await expect(translation.execute('a.named')).rejects.toThrow('is not available from sender "translation"');
  });

  it('carries a failing handler’s message, name and diagnostics back', async () => {
    const { main, translation } = await threeWindows();
    main.register('x.fail', async () => {
      throw new TypeError('bad input');
    }, 'main');
    const error = (await translation.execute('x.fail').catch((e) => e)) as Error & { diagnostics?: unknown };
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe('bad input');
    expect(error.name).toBe('TypeError');
    expect(error.diagnostics).toEqual({ cause: 'bad input' });
  });

  it('broadcasts: runs here and once in every other window that allows the sender', async () => {
    const { main, translation, capsule } = await threeWindows();
    const ran: string[] = [];
    for (const bus of [main, translation, capsule]) {
      bus.register('history.notifyAdded', async () => {
        ran.push(bus.currentLabel!);
        return bus.currentLabel;
      }, 'broadcast');
    }
    await expect(main.execute('history.notifyAdded')).resolves.toBe('main');
    await vi.waitFor(() => expect(ran.sort()).toEqual(['capsule', 'main', 'translation']));
  });

  it('answers a replayed or foreign proof with the unauthenticated-sender error', async () => {
    const { host, main } = await threeWindows();
    main.register('x.y', async () => 'ran', 'main');
    // A forged message straight to main's listener, with a proof the host never issued.
    const responses: unknown[] = [];
    await host.transport('translation').listen('command-bus:response', ({ payload }) => responses.push(payload));
    host.hostEmit('command-bus', { id: 'x.y', args: null, sender: 'translation', senderProof: crypto.randomUUID(), target: 'main', requestId: 'r1' }, 'main');
    await vi.waitFor(() => expect(responses).toHaveLength(1));
    expect(responses[0]).toEqual({ requestId: 'r1', error: { message: '[CommandBus] Rejected unauthenticated sender "translation".', name: 'Error' } });
  });

  it('keeps one answer listener for successive requests, and a failed registration fails only its own request', async () => {
    const { host, main, translation } = await threeWindows();
    main.register('x.y', async (args) => args, 'main');
    const listens = vi.spyOn(translation.host, 'listen');
    for (const n of [1, 2, 3]) await expect(translation.execute('x.y', n)).resolves.toBe(n);
    expect(listens.mock.calls.filter(([event]) => event === 'command-bus:response')).toHaveLength(1);

    const fresh = new CommandBus(host.transport('capsule'));
    await initCrossWindow(fresh);
    vi.spyOn(fresh.host, 'listen').mockRejectedValueOnce(new Error('no listener'));
    await expect(fresh.execute('x.y', 'first')).rejects.toThrow('no listener');
    expect(getInFlightRpcSnapshot(fresh).count).toBe(0);
    await expect(fresh.execute('x.y', 'second')).resolves.toBe('second');
  });

  it('times out after 30,000 ms without an answer and leaves nothing in flight', async () => {
    vi.useFakeTimers();
    const { main, translation } = await threeWindows();
    main.register('x.y', () => new Promise(() => {}), 'main');
    const call = translation.execute('x.y').catch((e: Error) => e);
    await settle();
    expect(getInFlightRpcSnapshot(translation)).toMatchObject({ count: 1, entries: [{ id: 'x.y', target: 'main', stage: 'awaiting-response' }] });
    await vi.advanceTimersByTimeAsync(30_000);
    const error = await call;
    expect((error as Error).message).toBe('[CommandBus] RPC timeout after 30000ms: x.y');
    expect(getInFlightRpcSnapshot(translation).count).toBe(0);
  });

  it('rejects ready after 30,000 ms when initCrossWindow never runs', async () => {
    vi.useFakeTimers();
    const bus = new CommandBus(createMultiWindowHost(['main']).transport('main'));
    const ready = bus.ready.catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(((await ready) as Error).name).toBe('TimeoutError');
  });

  it('registers a group under its prefix and warns on overwrites', async () => {
    const bus = new CommandBus(createMultiWindowHost(['main']).transport('main'));
    registerCommandGroup(bus, 'debug', { 'logs.setLevel': { handler: async (a) => a }, windowChunks: { scope: 'main', handler: async () => 1 } });
    expect(bus.list()).toEqual(['debug.logs.setLevel', 'debug.windowChunks']);
    expect(bus.getCommand('debug.logs.setLevel')?.scope).toBe('local');
    bus.register('debug.windowChunks', async () => 2);
    expect(console.warn).toHaveBeenCalledWith('[CommandBus] Command "debug.windowChunks" is already registered, overwriting.');
    await expect(bus.executeLocal('debug.windowChunks', undefined)).resolves.toBe(2);
  });
});
