// The opener, process and path wrappers: the command and argument shapes the host services read.
import { afterEach, describe, expect, it } from 'vitest';
import { DIRECTORIES, exitApp, openUrl, path, relaunch, revealItemInDir, setTransport } from './index';
import type { HostTransport } from './transport';

// A transport that records each call and answers with `answer`.
function recordingTransport(answer: (cmd: string, args: Record<string, unknown>) => unknown = () => null) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const fake: HostTransport = {
    invoke: async <T>(cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      const value = answer(cmd, args);
      if (value instanceof Error) throw value.message;
      return value as T;
    },
    listen: async () => () => {},
    emit: async () => {},
    windowLabel: () => 'main',
  };
  setTransport(fake);
  return calls;
}

afterEach(() => setTransport(null));

describe('opener', () => {
  it('opens a URL by its url argument', async () => {
    const calls = recordingTransport();
    await openUrl('ms-settings:privacy');
    expect(calls).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: 'ms-settings:privacy' } }]);
  });

  it('reveals one path or several as a paths list', async () => {
    const calls = recordingTransport();
    await revealItemInDir('/logs/Velnor.log');
    await revealItemInDir(['/a', '/b']);
    expect(calls).toEqual([
      { cmd: 'plugin:opener|reveal_item_in_dir', args: { paths: ['/logs/Velnor.log'] } },
      { cmd: 'plugin:opener|reveal_item_in_dir', args: { paths: ['/a', '/b'] } },
    ]);
  });

  it('rejects with the host refusal text', async () => {
    recordingTransport(() => new Error('Not allowed to open url file:///etc/passwd'));
    await expect(openUrl('file:///etc/passwd')).rejects.toBe('Not allowed to open url file:///etc/passwd');
  });
});

describe('process', () => {
  it('exits with code 0 unless told otherwise, and relaunches without arguments', async () => {
    const calls = recordingTransport();
    await exitApp();
    await exitApp(2);
    await relaunch();
    expect(calls).toEqual([
      { cmd: 'plugin:process|exit', args: { code: 0 } },
      { cmd: 'plugin:process|exit', args: { code: 2 } },
      { cmd: 'plugin:process|restart', args: {} },
    ]);
  });
});

describe('path', () => {
  it('sends each function as its command with the host argument names', async () => {
    const calls = recordingTransport((cmd) => (cmd === 'plugin:path|is_absolute' ? true : 'answer'));
    await expect(path.basename('/a/b.txt')).resolves.toBe('answer');
    await path.basename('/a/b.txt', '.txt');
    await path.dirname('/a/b');
    await path.extname('/a/b.txt');
    await expect(path.isAbsolute('/a')).resolves.toBe(true);
    await path.join('a', 'b');
    await path.normalize('a/./b');
    await path.resolve('x', 'y');
    await path.resolveDirectory('appLog');
    await path.resolveDirectory('appConfig', 'settings.json');
    expect(calls).toEqual([
      { cmd: 'plugin:path|basename', args: { path: '/a/b.txt' } },
      { cmd: 'plugin:path|basename', args: { path: '/a/b.txt', ext: '.txt' } },
      { cmd: 'plugin:path|dirname', args: { path: '/a/b' } },
      { cmd: 'plugin:path|extname', args: { path: '/a/b.txt' } },
      { cmd: 'plugin:path|is_absolute', args: { path: '/a' } },
      { cmd: 'plugin:path|join', args: { paths: ['a', 'b'] } },
      { cmd: 'plugin:path|normalize', args: { path: 'a/./b' } },
      { cmd: 'plugin:path|resolve', args: { paths: ['x', 'y'] } },
      { cmd: 'plugin:path|resolve_directory', args: { directory: 'appLog' } },
      { cmd: 'plugin:path|resolve_directory', args: { directory: 'appConfig', path: 'settings.json' } },
    ]);
  });

  it('names the folders the host knows', () => {
    expect(DIRECTORIES).toContain('appLog');
    expect(new Set(DIRECTORIES).size).toBe(DIRECTORIES.length);
  });
});
