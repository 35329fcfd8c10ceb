// Deep-link intake of the main window: recognising links, the repeat filter
// across sources, the start-up marker, install links and package files.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeTransport, type FakeTransport } from '../host/fakeTransport';
import { setTransport } from '../host';
import { resetAccountEnvironment, setAccountEnvironment } from './env';
import {
  STARTUP_MARKER_PREFIX,
  findPackageFile,
  getDeepLinkDiagnostics,
  handleUrlList,
  initDeepLinks,
  parseAuthUrl,
  parseInstallUrl,
  resetDeepLinkIntakeForTests,
} from './intake';
import { markAccountStoreHydrated, resetAccountStoreForTests } from './store';
import { useNavigationRequest } from '../shell/main-window/navigation-store';

const actions = vi.hoisted(() => ({
  completeDesktopLogin: vi.fn(async (_input: { code: string; state: string }) => ({ ok: true, status: 'signedIn' as const })),
  handleDesktopAuthError: vi.fn(async (_input: { error: string; state: string }) => ({ ok: true, status: 'signedOut' as const })),
}));
vi.mock('./actions', () => actions);

const CALLBACK = 'velnor://auth/callback?code=c0de&state=st4te';
let host: FakeTransport;

beforeEach(() => {
  host = fakeTransport((cmd) => (cmd === 'plugin:deep-link|get_current' ? null : cmd === 'extension_take_pending_install_files' ? [] : null));
  setTransport(host);
  resetAccountStoreForTests();
  markAccountStoreHydrated();
  resetDeepLinkIntakeForTests();
  sessionStorage.clear();
  useNavigationRequest.getState().clear();
  actions.completeDesktopLogin.mockClear();
  actions.handleDesktopAuthError.mockClear();
  setAccountEnvironment({ toastError: () => undefined });
});

afterEach(() => {
  setTransport(null);
  resetAccountEnvironment();
});

async function handled(urls: string[], source: 'startup-current' | 'open-url' = 'open-url') {
  const { handler } = await handleUrlList(urls, source);
  await handler;
}

describe('recognising links', () => {
  it.each([
    [CALLBACK, { kind: 'callback', code: 'c0de', state: 'st4te' }],
    ['velnor://auth/callback/?code=%20c%20&state=s', { kind: 'callback', code: 'c', state: 's' }],
    ['velnor://auth/callback?state=s', { kind: 'callback', code: '', state: 's' }],
    ['velnor://auth/error?error=access_denied&state=s', { kind: 'error', error: 'access_denied', state: 's' }],
    ['velnor://auth/other?code=c&state=s', null],
    ['https://auth/callback?code=c&state=s', null],
    ['not a url', null],
  ])('%s', (url, expected) => {
    expect(parseAuthUrl(url)).toEqual(expected);
  });

  it.each([
    ['velnor://extensions/install?url=https%3A%2F%2Fx.example%2Fa.velnorext', { kind: 'url', url: 'https://x.example/a.velnorext', source: 'deep-link' }],
    ['velnor://extensions/install?url=%20%20', null],
    ['velnor://extensions/install', null],
  ])('install %s', (url, expected) => {
    expect(parseInstallUrl(url)).toEqual(expected);
  });

  it('takes the first package file, in any case of its extension', () => {
    expect(findPackageFile(['--flag', ' /tmp/A.VELNOREXT ', '/tmp/b.velnorext'])).toEqual({
      kind: 'file',
      filePath: '/tmp/A.VELNOREXT',
      source: 'file-association',
    });
    expect(findPackageFile(['/tmp/readme.txt'])).toBeNull();
  });
});

describe('handling', () => {
  it('handles the same callback once across the deep-link event and a second launch', async () => {
    await initDeepLinks();
    host.fire('deep-link://new-url', [CALLBACK]);
    host.fire('deep-link:single-instance-urls', [CALLBACK]);
    await vi.waitFor(() => expect(actions.completeDesktopLogin).toHaveBeenCalled());
    await vi.waitFor(() => expect(getDeepLinkDiagnostics().events[0]?.source).toBe('auth-result'));
    expect(actions.completeDesktopLogin).toHaveBeenCalledTimes(1);
    expect(actions.completeDesktopLogin).toHaveBeenCalledWith({ code: 'c0de', state: 'st4te' });
    expect(useNavigationRequest.getState().pendingSection).toBe('account');
    // The window is brought forward.
    expect(host.calls.map((c) => c.cmd)).toEqual(expect.arrayContaining(['plugin:window|show', 'plugin:window|set_focus']));
  });

  it('handles only the callback of a list that also holds an install link', async () => {
    await handled(['velnor://extensions/install?url=https%3A%2F%2Fx.example%2Fa.velnorext', CALLBACK]);
    expect(actions.completeDesktopLogin).toHaveBeenCalledTimes(1);
    expect(useNavigationRequest.getState().pendingMeta).toBeNull();
  });

  it('accepts the first callback again after 32 others', async () => {
    await handled([CALLBACK]);
    for (let i = 0; i < 32; i += 1) await handled([`velnor://auth/callback?code=c${i}&state=s`]);
    await handled([CALLBACK]);
    expect(actions.completeDesktopLogin).toHaveBeenCalledTimes(34);
    await handled([CALLBACK]);
    expect(actions.completeDesktopLogin).toHaveBeenCalledTimes(34);
  });

  it('does not hand a start-up callback over again after a reload', async () => {
    await handled([CALLBACK], 'startup-current');
    const marker = Object.keys(sessionStorage).find((key) => key.startsWith(STARTUP_MARKER_PREFIX));
    expect(marker).toBeDefined();
    resetDeepLinkIntakeForTests(); // a reloaded page forgets its repeats, not its session storage
    await handled([CALLBACK], 'startup-current');
    expect(actions.completeDesktopLogin).toHaveBeenCalledTimes(1);
  });

  it('asks the extensions page to install a linked package or an opened file', async () => {
    await handled(['velnor://extensions/install?url=https%3A%2F%2Fx.example%2Fa.velnorext']);
    expect(useNavigationRequest.getState()).toMatchObject({
      pendingSection: 'extensions',
      pendingMeta: { extensionInstallRequest: { kind: 'url', url: 'https://x.example/a.velnorext', source: 'deep-link' } },
    });
    await initDeepLinks();
    host.fire('extension:open-install-files', ['/home/u/Downloads/pack.velnorext']);
    expect(useNavigationRequest.getState().pendingMeta).toEqual({
      extensionInstallRequest: { kind: 'file', filePath: '/home/u/Downloads/pack.velnorext', source: 'file-association' },
    });
    expect(host.calls.filter((c) => c.cmd === 'extension_take_pending_install_files').length).toBeGreaterThanOrEqual(2);
  });

  it('takes package files that waited for the page at start', async () => {
    host = fakeTransport((cmd) => (cmd === 'extension_take_pending_install_files' ? ['/tmp/start.velnorext'] : null));
    setTransport(host);
    await initDeepLinks();
    expect(useNavigationRequest.getState().pendingMeta?.extensionInstallRequest).toMatchObject({ filePath: '/tmp/start.velnorext' });
  });

  it('keeps fingerprints, never the state or the code, in its records and log', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    await handled(['velnor://auth/error?error=some%20secret%20text&state=st4te']);
    await handled(['https://example.com/']);
    const text = JSON.stringify(getDeepLinkDiagnostics()) + debug.mock.calls.flat().join('\n');
    debug.mockRestore();
    expect(text).not.toContain('st4te');
    expect(text).not.toContain('some secret');
    const events = getDeepLinkDiagnostics().events;
    expect(events.map((e) => e.source)).toEqual(['ignored', 'open-url', 'auth-result', 'open-url']);
    expect(events[3]).toMatchObject({ authKind: 'error', authStateFingerprint: expect.stringMatching(/^5:[0-9a-f]{8}$/), authError: expect.stringMatching(/^custom:16:/) });
    expect(events[1].schemes).toEqual(['https']);
  });

  it('reports a handler that throws with the sign-in failure notice', async () => {
    actions.completeDesktopLogin.mockRejectedValueOnce(new TypeError('boom'));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await handled([CALLBACK]);
    errors.mockRestore();
    expect(getDeepLinkDiagnostics().events[0]).toMatchObject({ source: 'auth-error', handlerError: 'TypeError: boom' });
  });
});
