import { afterEach, describe, expect, it, vi } from 'vitest';
import { consoleArgsText, installConsoleMirror, mirrorConsole, shouldMirrorConsoleText, type LogBinding } from './console-mirror';
import { VERBOSE_LOG_AREAS, disableVerboseLogs, isVerboseLogEnabled, setVerboseLogEnabled, verboseFlagKey, type VerboseLogArea } from './verbose-flags';

afterEach(() => window.localStorage.clear());

describe('verbose flags', () => {
  it.each([
    ['1', true],
    ['true', true],
    ['on', true],
    ['TRUE', false],
    ['yes', false],
    ['0', false],
  ])('stored text %s reads %s', (text, on) => {
    window.localStorage.setItem('debug.rpc.verbose', text);
    expect(isVerboseLogEnabled('rpc')).toBe(on);
  });

  it('switching on stores "1", switching off and turning all off remove the keys', () => {
    for (const area of VERBOSE_LOG_AREAS) setVerboseLogEnabled(area, true);
    expect(window.localStorage.getItem(verboseFlagKey('ipc-callback'))).toBe('1');
    setVerboseLogEnabled('hmr', false);
    expect(window.localStorage.getItem('debug.hmr.verbose')).toBeNull();
    disableVerboseLogs();
    expect(VERBOSE_LOG_AREAS.filter(isVerboseLogEnabled)).toEqual([]);
    expect(window.localStorage.length).toBe(0);
  });

  it('a failing local storage reads off and switching does nothing', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    try {
      expect(() => setVerboseLogEnabled('rpc', true)).not.toThrow();
      expect(isVerboseLogEnabled('rpc')).toBe(false);
    } finally {
      vi.restoreAllMocks();
    }
  });
});

describe('shouldMirrorConsoleText', () => {
  const ipcNotice = '[host] no listener for delivered event "window:focus"; the page stopped listening before the host delivered it';
  const cases: Array<[string, VerboseLogArea | null]> = [
    [ipcNotice, 'ipc-callback'],
    ['i18next: i18next is made possible by our own product, Locize', 'i18n'],
    ['[hmr] beforeUpdate /src/App.tsx', 'hmr'],
    ['[hmr] afterUpdate /src/App.tsx', 'hmr'],
    ['[vite] hot updated: /src/App.tsx', 'hmr'],
    ['[heartbeat] main alive uptime=30s tickDelay=+2ms', null],
    // Only the start of the line counts for the development server's lines.
    ['note: [vite] hot updated elsewhere', null],
    ['', null],
  ];

  it.each(cases)('%j needs %s', (text, area) => {
    expect(shouldMirrorConsoleText(text)).toBe(area === null);
    if (area) {
      setVerboseLogEnabled(area, true);
      expect(shouldMirrorConsoleText(text)).toBe(true);
    }
  });

  it('the first matching rule decides: the IPC notice follows its own flag only', () => {
    const both = `${ipcNotice} i18next is made possible`;
    setVerboseLogEnabled('i18n', true);
    expect(shouldMirrorConsoleText(both)).toBe(false);
    setVerboseLogEnabled('ipc-callback', true);
    setVerboseLogEnabled('i18n', false);
    expect(shouldMirrorConsoleText(both)).toBe(true);
  });
});

describe('consoleArgsText', () => {
  it('joins the arguments with single spaces, each in its own form', () => {
    const withStack = new Error('boom');
    withStack.stack = 'Error: boom\n    at run (app.js:1:2)';
    const noStack = new TypeError('bad type');
    noStack.stack = '';
    const circular: Record<string, unknown> = { name: 'loop' };
    circular.self = circular;
    const cases: Array<[unknown[], string]> = [
      [['[rpc] recv', 'a  b'], '[rpc] recv a  b'],
      [[withStack], 'Error: boom\n    at run (app.js:1:2)'],
      [['failed:', noStack], 'failed: bad type'],
      [[{ a: 1, b: [true, null] }, 42, null], '{"a":1,"b":[true,null]} 42 null'],
      [[circular], '[object Object]'],
      [[undefined, 10n], 'undefined 10'],
      [[], ''],
    ];
    for (const [args, text] of cases) expect(consoleArgsText(args)).toBe(text);
  });
});

function fakeConsole() {
  return {
    log: vi.fn(),
    info: vi.fn(),
    warn: vi.fn(),
    error: vi.fn(),
    debug: vi.fn(),
  };
}

function fakeBinding(send: (level: string, message: string) => Promise<void> = async () => {}) {
  const sent: Array<[string, string]> = [];
  const at = (level: string) => (message: string) => {
    sent.push([level, message]);
    return send(level, message);
  };
  const binding: LogBinding = { info: at('info'), warn: at('warn'), error: at('error'), debug: at('debug') };
  return { binding, sent };
}

describe('console mirror', () => {
  it('shows every call in the devtools console unchanged and sends it at the mapped level', () => {
    const target = fakeConsole();
    const originals = { ...target };
    const { binding, sent } = fakeBinding();
    mirrorConsole(target as unknown as Console, binding);
    const cases: Array<[keyof typeof originals, string]> = [
      ['log', 'info'],
      ['info', 'info'],
      ['warn', 'warn'],
      ['error', 'error'],
      ['debug', 'debug'],
    ];
    const detail = { id: 7 };
    for (const [method, level] of cases) {
      target[method](`${method} line`, detail);
      expect(originals[method]).toHaveBeenLastCalledWith(`${method} line`, detail);
      expect(sent.at(-1)).toEqual([level, `${method} line {"id":7}`]);
    }
    expect(sent).toHaveLength(5);
  });

  it('keeps filtered lines in the devtools console only', () => {
    const target = fakeConsole();
    const original = target.info;
    const { binding, sent } = fakeBinding();
    mirrorConsole(target as unknown as Console, binding);
    (target as unknown as Console).info('i18next: i18next is made possible by sponsors');
    expect(original).toHaveBeenCalledTimes(1);
    expect(sent).toEqual([]);
  });

  it('drops failed sends silently and never mirrors console calls made while sending', async () => {
    const target = fakeConsole();
    const originals = { ...target };
    const mirrored = target as unknown as Console;
    const { binding, sent } = fakeBinding(async () => {
      throw new Error('log service gone');
    });
    // An IPC layer that reports on the console while it sends.
    const chatty: LogBinding = {
      ...binding,
      warn: (message) => {
        mirrored.error('[host] sending', message);
        return binding.warn(message);
      },
    };
    mirrorConsole(mirrored, chatty);
    mirrored.warn('careful');
    mirrored.error('bad');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(sent).toEqual([
      ['warn', 'careful'],
      ['error', 'bad'],
    ]);
    expect(originals.error.mock.calls).toEqual([['[host] sending', 'careful'], ['bad']]);
  });

  it('a send that throws at once is dropped too', () => {
    const target = fakeConsole();
    const binding: LogBinding = {
      info: () => {
        throw new Error('host transport is not available');
      },
      warn: async () => {},
      error: async () => {},
      debug: async () => {},
    };
    mirrorConsole(target as unknown as Console, binding);
    expect(() => (target as unknown as Console).log('hello')).not.toThrow();
  });

  it('installs once per console; without the binding the console stays as it is', async () => {
    const target = fakeConsole();
    const before = { ...target };
    await installConsoleMirror(() => Promise.reject(new Error('chunk failed')), target as unknown as Console);
    expect({ ...target }).toEqual(before);

    const { binding, sent } = fakeBinding();
    await installConsoleMirror(async () => binding, target as unknown as Console);
    await installConsoleMirror(async () => binding, target as unknown as Console);
    expect(target.log).not.toBe(before.log);
    (target as unknown as Console).log('once');
    expect(sent).toEqual([['info', 'once']]);
    expect(before.log).toHaveBeenCalledTimes(1);
  });
});
