import { JSDOM } from 'jsdom';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { FATAL_OVERLAY_INLINE_SCRIPT, installFatalOverlay } from './fatal-overlay';

type PageWindow = Window & typeof globalThis & { __preMount?: boolean };

function freshPage(withBody = true): PageWindow {
  const dom = new JSDOM(withBody ? '<!doctype html><html><body><div id="root"></div></body></html>' : '', {
    runScripts: 'outside-only',
    url: 'velnor://localhost/',
  });
  return dom.window as unknown as PageWindow;
}

function throwIn(win: PageWindow, error: unknown, extra: Partial<ErrorEventInit> = {}) {
  const event = new win.ErrorEvent('error', {
    error,
    message: (error as { message?: string } | null)?.message ?? 'Script error.',
    filename: 'velnor://localhost/assets/main.js',
    lineno: 12,
    colno: 5,
    cancelable: true,
    ...extra,
  });
  win.dispatchEvent(event);
  return event;
}

function overlay(win: PageWindow) {
  return win.document.getElementById('velnor-fatal-overlay');
}

function withIpc(win: PageWindow, reply: (message: { cmd: string; args: unknown }) => unknown) {
  const sent: Array<{ cmd: string; args: unknown }> = [];
  (win as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      ipc: {
        postMessage: async (text: string) => {
          const message = JSON.parse(text);
          sent.push(message);
          return JSON.stringify(reply(message));
        },
      },
    },
  };
  return sent;
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => vi.restoreAllMocks());

describe('fatal error overlay', () => {
  it('shows an uncaught error before mount once, with its place and stack', () => {
    const win = freshPage();
    installFatalOverlay(win);
    expect(win.__preMount).toBe(true);
    const error = new win.Error('module exploded');
    const event = throwIn(win, error);
    expect(event.defaultPrevented).toBe(true);
    const layer = overlay(win)!;
    expect(layer.querySelector('h2')!.textContent).toBe('Uncaught Error');
    expect(layer.querySelector('pre')!.textContent).toBe(
      `module exploded\nvelnor://localhost/assets/main.js:12:5\n\n${error.stack}`,
    );
    expect([...layer.querySelectorAll('button')].map((b) => b.textContent)).toEqual([
      '复制错误 / Copy',
      '打开日志 / Open log',
      '重启 / Restart',
    ]);

    throwIn(win, new win.Error('second'));
    expect(win.document.querySelectorAll('#velnor-fatal-overlay')).toHaveLength(1);
    expect(overlay(win)!.querySelector('pre')!.textContent).toContain('module exploded');
  });

  it('ignores a failed resource load, which has no error object', () => {
    const win = freshPage();
    installFatalOverlay(win);
    const event = throwIn(win, null, { message: '' });
    expect(event.defaultPrevented).toBe(false);
    expect(overlay(win)).toBeNull();
  });

  it('stays away once the interface has mounted', () => {
    const win = freshPage();
    installFatalOverlay(win);
    win.__preMount = false;
    throwIn(win, new win.Error('after mount'));
    expect(overlay(win)).toBeNull();
  });

  it('shows an unhandled rejection with the reason', () => {
    const win = freshPage();
    installFatalOverlay(win);
    const event = new win.Event('unhandledrejection', { cancelable: true }) as PromiseRejectionEvent;
    Object.defineProperty(event, 'reason', { value: 'store offline' });
    win.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(overlay(win)!.querySelector('h2')!.textContent).toBe('Unhandled Promise Rejection');
    expect(overlay(win)!.querySelector('pre')!.textContent).toBe('store offline');
  });

  it('waits for the body when the page has none yet', () => {
    const win = freshPage(false);
    win.document.body?.remove();
    installFatalOverlay(win);
    throwIn(win, new win.Error('early'));
    expect(overlay(win)).toBeNull();
    win.document.documentElement.appendChild(win.document.createElement('body'));
    win.dispatchEvent(new win.Event('DOMContentLoaded'));
    expect(overlay(win)).not.toBeNull();
  });

  it('restarts, opens the log and copies through the page internals', async () => {
    const win = freshPage();
    const sent = withIpc(win, (m) => (m.cmd === 'get_latest_log_file' ? { ok: '/logs/Velnor.log' } : { ok: null }));
    const written: string[] = [];
    Object.defineProperty(win.navigator, 'clipboard', { value: { writeText: async (t: string) => void written.push(t) } });
    installFatalOverlay(win);
    throwIn(win, new win.Error('boom'));
    const [copy, openLog, restart] = [...overlay(win)!.querySelectorAll('button')];
    restart.click();
    openLog.click();
    copy.click();
    await flush();
    await flush();
    expect(sent).toEqual([
      { cmd: 'restart_app', args: {} },
      { cmd: 'get_latest_log_file', args: {} },
      { cmd: 'plugin:opener|reveal_item_in_dir', args: { paths: ['/logs/Velnor.log'] } },
    ]);
    expect(written).toHaveLength(1);
    expect(written[0].startsWith('Uncaught Error\n\nboom\n')).toBe(true);
  });

  it('logs a failed restart and missing internals', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const win = freshPage();
    withIpc(win, () => ({ err: 'restart refused' }));
    installFatalOverlay(win);
    throwIn(win, new win.Error('boom'));
    (overlay(win)!.querySelectorAll('button')[2] as HTMLButtonElement).click();
    await flush();
    expect(errors).toHaveBeenCalledWith('[overlay] relaunch failed', 'restart refused');

    const bare = freshPage();
    installFatalOverlay(bare);
    throwIn(bare, new bare.Error('boom'));
    (overlay(bare)!.querySelectorAll('button')[1] as HTMLButtonElement).click();
    await flush();
    expect(errors).toHaveBeenCalledWith('[overlay] openLatestLog failed', expect.objectContaining({ message: 'the Velnor IPC internals are unavailable' }));
  });

  it('works as a standalone inline script', () => {
    const win = freshPage();
    (win as unknown as { eval(code: string): unknown }).eval(FATAL_OVERLAY_INLINE_SCRIPT);
    expect(win.__preMount).toBe(true);
    throwIn(win, new win.Error('from the inline script'));
    expect(overlay(win)).not.toBeNull();
  });
});
