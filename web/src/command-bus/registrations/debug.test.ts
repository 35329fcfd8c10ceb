import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../host';
import { localGet } from '../../shell/store';
import { startShellHost, type ShellHost } from '../../shell/testing/shell-host';
import { version } from '../../../package.json';
import { debugCommands, windowChunks, windowMemory } from './debug';
import { provideCommandServices, resetCommandServicesForTests } from './services';

describe('debug.logs.setLevel', () => {
  let host: ShellHost;
  let effective: string;
  const setLevel = () => debugCommands('main')['logs.setLevel'].handler;

  beforeEach(async () => {
    host = await startShellHost({ local: { 'local.app.logLevel': 'info' } });
    effective = 'info';
    host.handle('get_debug_logs_info', () => ({ effectiveLevel: effective }));
    host.handle('set_runtime_log_level', (args) => {
      if (args.level === 'off') throw new Error('runtime log state poisoned');
      effective = String(args.level);
      return { effectiveLevel: effective, levelSource: 'local-setting' };
    });
  });
  afterEach(() => setTransport(null));

  it('refuses an unknown level before reading or storing anything', async () => {
    await expect(setLevel()({ level: 'verbose' })).rejects.toThrow('level must be one of: off, info, debug');
    await expect(setLevel()(undefined)).rejects.toThrow('level must be one of: off, info, debug');
    expect(host.calls).toEqual([]);
    expect(localGet('local.app.logLevel')).toBe('info');
  });

  it('stores and applies the level, with the host state before and after', async () => {
    expect(await setLevel()({ level: 'debug' })).toEqual({
      requestedLevel: 'debug',
      persistedLevel: 'debug',
      update: { effectiveLevel: 'debug', levelSource: 'local-setting' },
      before: { effectiveLevel: 'info' },
      after: { effectiveLevel: 'debug' },
    });
    expect(host.callsOf('set_runtime_log_level')).toEqual([{ level: 'debug' }]);
  });

  it('a refused host call puts the stored level back and fails with the host error', async () => {
    await expect(setLevel()({ level: 'off' })).rejects.toThrow('runtime log state poisoned');
    expect(localGet('local.app.logLevel')).toBe('info');
  });
});

describe('per-window probes', () => {
  afterEach(() => {
    document.head.innerHTML = '';
    vi.unstubAllGlobals();
  });

  it('lists each script file once, in document order, with its query removed', () => {
    for (const src of ['/assets/main-app-42wCDZco.js?v=2', '/assets/vendor.js', '/assets/main-app-42wCDZco.js?v=2', '/assets/engine.wasm', '/assets/data.json']) {
      const script = document.createElement('script');
      script.src = src;
      document.head.appendChild(script);
    }
    document.head.appendChild(document.createElement('script'));
    expect(windowChunks()).toEqual({
      window: '/',
      chunks: [
        { name: 'main-app-42wCDZco.js', sizeMB: 0, durationMs: 0 },
        { name: 'vendor.js', sizeMB: 0, durationMs: 0 },
      ],
    });
  });

  it('reports the heap in MB to a tenth after a collection, -1 without figures', () => {
    const gc = vi.fn();
    vi.stubGlobal('gc', gc);
    vi.stubGlobal('performance', { memory: { usedJSHeapSize: 10_537_000, totalJSHeapSize: 20 * 1024 * 1024, jsHeapSizeLimit: 4_294_705_152 } });
    expect(windowMemory()).toEqual({ window: '/', usedMB: 10, totalMB: 20, limitMB: 4095.8 });
    expect(gc).toHaveBeenCalledTimes(1);
    vi.stubGlobal('performance', {});
    expect(windowMemory()).toEqual({ window: '/', usedMB: -1, totalMB: -1, limitMB: -1 });
  });
});

describe('debug.updater.status', () => {
  afterEach(() => {
    resetCommandServicesForTests();
    setTransport(null);
  });

  it('adds the stored failure streak and the running version to the updater status', async () => {
    await startShellHost({ local: { 'local.updater.autoFailureStreak': 3 } });
    provideCommandServices({ updater: { status: async () => ({ channel: 'stable', autoFailureStreak: 0 }) } });
    expect(await debugCommands('main')['updater.status'].handler(undefined)).toEqual({
      channel: 'stable',
      autoFailureStreak: 3,
      currentVersion: version,
    });
  });
});
