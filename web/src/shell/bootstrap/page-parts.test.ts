import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setTransport, type HostTransport } from '../../host';
import { setLightWindowToastSender, notifyUserError } from '../notify';
import { startShellHost } from '../testing/shell-host';
import { announceMainCommandBusReady, resetMainCommandBusWaitForTests, waitForMainCommandBusReady } from './command-bus-ready';
import { resetHeartbeatForTests, startHeartbeatTimers } from './heartbeat';
import { installPageGuards, reportRuntimeError, RUNTIME_ERROR_MESSAGE } from './page-guards';
import { restoreMainWindow } from './restore-main-window';
import { lightRoute, lightRoutePage, mainRoutePage } from './routes';
import { provideStartServices, resetStartServicesForTests } from './start-services';

type Listener = (event: { event: string; payload: unknown }) => void;

/** A transport with an event bus shared by every simulated window. */
function eventBus() {
  const listeners = new Map<string, Set<Listener>>();
  const invoked: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const emitted: string[] = [];
  const transport = (label: string): HostTransport => ({
    async invoke<T>(cmd: string, args: Record<string, unknown>) {
      invoked.push({ cmd, args });
      return null as T;
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler as Listener);
      listeners.set(event, set);
      return () => set.delete(handler as Listener);
    },
    async emit(event, payload) {
      emitted.push(`${label}:${event}`);
      for (const handler of [...(listeners.get(event) ?? [])]) queueMicrotask(() => handler({ event, payload }));
    },
    windowLabel: () => label,
  });
  return { transport, invoked, emitted, listeners };
}

beforeEach(() => {
  resetStartServicesForTests();
  (window as { __preMount?: boolean }).__preMount = undefined;
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setTransport(null);
});

describe('routes', () => {
  it.each([
    ['/', 'home'],
    ['/translation', 'translation'],
    ['/capsule', 'capsule'],
    ['/screenshot', 'screenshot'],
    ['/ocr', 'ocr'],
    ['/settings', 'home'],
  ])('main bundle %s shows %s', (path, page) => {
    expect(mainRoutePage(path)).toBe(page);
  });

  it.each([
    ['/main-light.html', '?w=capsule', '/capsule', 'capsule'],
    ['/main-light.html', '?w=screenshot', '/screenshot', 'screenshot'],
    ['/main-light.html', '?w=', '/main-light.html', 'capsule'],
    ['/main-light.html', '', '/main-light.html', 'capsule'],
    ['/main-light.html', '?w=toast', '/toast', 'capsule'],
  ])('light bundle %s%s routes to %s', (pathname, search, route, page) => {
    expect(lightRoute({ pathname, search })).toBe(route);
    expect(lightRoutePage(route)).toBe(page);
  });
});

describe('page guards and runtime errors', () => {
  it('cancels back/forward buttons, Ctrl+wheel, link drags and the context menu', () => {
    installPageGuards(window);
    const cancelled = (event: Event) => {
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(cancelled(new MouseEvent('mousedown', { button: 3, cancelable: true }))).toBe(true);
    expect(cancelled(new MouseEvent('mousedown', { button: 4, cancelable: true }))).toBe(true);
    expect(cancelled(new MouseEvent('mousedown', { button: 0, cancelable: true }))).toBe(false);
    expect(cancelled(new WheelEvent('wheel', { ctrlKey: true, cancelable: true }))).toBe(true);
    expect(cancelled(new WheelEvent('wheel', { cancelable: true }))).toBe(false);
    expect(cancelled(new MouseEvent('contextmenu', { cancelable: true }))).toBe(true);
    const link = document.createElement('a');
    document.body.appendChild(link);
    const drag = new Event('dragstart', { bubbles: true, cancelable: true });
    link.dispatchEvent(drag);
    expect(drag.defaultPrevented).toBe(true);
    link.remove();
  });

  it('only logs before mount, and tells the user once for two quick errors after it', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const sent: unknown[] = [];
    setLightWindowToastSender(async (toast) => void sent.push(toast));
    provideStartServices({ loadNotifyUserError: async () => notifyUserError });

    (window as { __preMount?: boolean }).__preMount = true;
    await reportRuntimeError('uncaught', new Error('early'));
    expect(sent).toHaveLength(0);
    expect(errors).toHaveBeenCalledWith('[uncaught]', expect.stringContaining('early'));

    (window as { __preMount?: boolean }).__preMount = false;
    await reportRuntimeError('uncaught', new Error('first'));
    await reportRuntimeError('unhandled-rejection', 'second');
    expect(sent).toEqual([expect.objectContaining({ message: RUNTIME_ERROR_MESSAGE, level: 'error' })]);
    setLightWindowToastSender(null);
  });

  it('logs a notification module that cannot be loaded', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    (window as { __preMount?: boolean }).__preMount = false;
    provideStartServices({ loadNotifyUserError: () => Promise.reject(new Error('chunk missing')) });
    await reportRuntimeError('uncaught', new Error('x'));
    expect(errors).toHaveBeenCalledWith('[reportRuntimeError] failed to load notify-error', expect.any(Error));
  });
});

describe('heartbeats', () => {
  it('reports every 30 s and every 5 s, and warns about a stalled page', async () => {
    vi.useFakeTimers();
    const bus = eventBus();
    setTransport(bus.transport('main'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    provideStartServices({ getInFlightRpcSnapshot: () => ({ count: 1, summary: 'r1(wait,120ms)' }) });
    resetHeartbeatForTests();
    startHeartbeatTimers();

    await vi.advanceTimersByTimeAsync(5_000);
    const reports = () => bus.invoked.filter((c) => c.cmd === 'debug_report_webview_heartbeat').map((c) => c.args.payload);
    expect(reports()).toEqual([
      { label: 'main', path: '/', kind: 'heartbeat-5s', uptimeS: 5, tickDelayMs: 0, inFlightRpcCount: 0, inFlightRpcSummary: null },
    ]);

    // The page thread is blocked for 8 s: the next tick comes 8 s after the last one.
    vi.setSystemTime(Date.now() + 3_000);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(warn).toHaveBeenCalledWith('[heartbeat-5s] STALL delta=8000ms uptime=13s');
    expect(reports()[1]).toMatchObject({ kind: 'heartbeat-5s', tickDelayMs: 3000 });

    await vi.advanceTimersByTimeAsync(20_000);
    const heartbeat = reports().find((p) => (p as { kind: string }).kind === 'heartbeat');
    expect(heartbeat).toEqual({
      label: 'main',
      path: '/',
      kind: 'heartbeat',
      uptimeS: 33,
      tickDelayMs: 3000,
      inFlightRpcCount: 1,
      inFlightRpcSummary: 'r1(wait,120ms)',
    });
    expect(info).toHaveBeenCalledWith('[heartbeat] main alive uptime=33s tickDelay=+3000ms inFlight=1[r1(wait,120ms)]');
  });
});

describe('command bus readiness', () => {
  it('resolves when the main window answers the ping', async () => {
    const bus = eventBus();
    setTransport(bus.transport('main'));
    await announceMainCommandBusReady();
    setTransport(bus.transport('translation'));
    resetMainCommandBusWaitForTests();
    await waitForMainCommandBusReady();
    // One page API per test process: the main window's answer leaves through the same transport.
    expect(bus.emitted.map((e) => e.split(':').slice(1).join(':'))).toEqual([
      'command-bus:main-ready',
      'command-bus:ping',
      'command-bus:main-ready',
    ]);
    expect(waitForMainCommandBusReady()).toBe(waitForMainCommandBusReady());
  });

  it('goes on after the time-out when the main window is not running', async () => {
    vi.useFakeTimers();
    setTransport(eventBus().transport('translation'));
    resetMainCommandBusWaitForTests();
    let done = false;
    void waitForMainCommandBusReady().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(9_999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});

describe('restoreMainWindow', () => {
  async function hostWith(settings: Record<string, unknown>, decision: () => unknown) {
    const host = await startShellHost({ settings });
    for (const cmd of ['plugin:window|show', 'plugin:window|set_skip_taskbar', 'plugin:window|set_focus']) host.handle(cmd, () => null);
    host.handle('plugin:velnor|start_hidden_decision', decision);
    return host;
  }

  it('shows, puts back on the taskbar and focuses the window on a normal launch', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const host = await hostWith({}, () => {
      throw new Error('no such command');
    });
    await restoreMainWindow();
    expect(host.calls.map((c) => c.cmd).filter((c) => c.startsWith('plugin:window'))).toEqual([
      'plugin:window|show',
      'plugin:window|set_skip_taskbar',
      'plugin:window|set_focus',
    ]);
    expect(host.callsOf('plugin:window|set_skip_taskbar')).toEqual([{ skip: false }]);
    expect(info).toHaveBeenCalledWith(expect.stringMatching(/^\[bootstrap:\/\] window visible @ \d+ms$/));
  });

  it.each([
    ['the start-hidden setting', { 'app.startHidden': true }, { shouldHide: false, launchedByAutostart: false }, 'start-hidden'],
    ['an autostart launch', {}, { shouldHide: true, launchedByAutostart: true, startHiddenSetting: false, source: 'autostart' }, 'autostart'],
  ])('stays hidden for %s', async (_name, settings, decision, reason) => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const host = await hostWith(settings, () => decision);
    await restoreMainWindow();
    expect(host.callsOf('plugin:window|show')).toEqual([]);
    expect(info).toHaveBeenCalledWith(`[bootstrap:/] ${reason}, skipping win.show()`);
  });
});
