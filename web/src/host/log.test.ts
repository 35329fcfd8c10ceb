import { afterEach, describe, expect, it } from 'vitest';
import * as log from './log';
import { setTransport, type HostTransport } from './transport';

afterEach(() => setTransport(null));

describe('stackLocation', () => {
  const webkit = 'info@velnor://localhost/assets/log-Ab12Cd34.js:40:22\nmirror@velnor://localhost/assets/main-app-42wCDZco.js:3:9\n@velnor://localhost/assets/main-app-42wCDZco.js:9:1';
  const v8 = 'Error\n    at info (http://localhost:5173/src/host/log.ts:40:22)\n    at Object.mirror [as log] (http://localhost:5173/src/main.ts:3:9)\n    at http://localhost:5173/src/main.ts:9:1';
  it.each([
    [webkit, 1, 'mirror@velnor://localhost/assets/main-app-42wCDZco.js:3:9'],
    [webkit, 2, '@velnor://localhost/assets/main-app-42wCDZco.js:9:1'],
    [v8, 1, 'Object.mirror [as log]@http://localhost:5173/src/main.ts:3:9'],
    [v8, 2, '@http://localhost:5173/src/main.ts:9:1'],
    [webkit, 5, undefined],
    [undefined, 1, undefined],
  ])('frame %#', (stack, depth, location) => {
    expect(log.stackLocation(stack, depth)).toBe(location);
  });
});

describe('log binding', () => {
  function recordingTransport(fail = false) {
    const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
    const transport: HostTransport = {
      async invoke<T>(cmd: string, args: Record<string, unknown>) {
        calls.push({ cmd, args });
        if (fail) throw 'log service unavailable';
        return null as T;
      },
      listen: async () => () => {},
      emit: async () => {},
      windowLabel: () => 'main',
    };
    setTransport(transport);
    return calls;
  }

  it('sends each level with the line and the location of its caller', async () => {
    const calls = recordingTransport();
    function callerOfTheBinding() {
      return log.warn('disk almost full');
    }
    await callerOfTheBinding();
    await log.trace('t');
    await log.debug('d');
    await log.info('i');
    await log.error('e');
    expect(calls.map((c) => [c.cmd, c.args.level, c.args.message])).toEqual([
      ['plugin:log|log', 'warn', 'disk almost full'],
      ['plugin:log|log', 'trace', 't'],
      ['plugin:log|log', 'debug', 'd'],
      ['plugin:log|log', 'info', 'i'],
      ['plugin:log|log', 'error', 'e'],
    ]);
    expect(calls[0].args.location).toMatch(/^callerOfTheBinding@.*log\.test\.ts:\d+:\d+$/);
  });

  it('rejects with the host error, and without a transport, instead of throwing', async () => {
    recordingTransport(true);
    await expect(log.info('x')).rejects.toBe('log service unavailable');
    setTransport(null);
    await expect(log.info('x')).rejects.toThrow('host transport is not available');
  });
});
