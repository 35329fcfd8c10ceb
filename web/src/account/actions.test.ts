// The sign-in flow, session refresh and sign-out against the loopback account
// stub: requests really leave through the host's HTTP commands (answered with
// Node's fetch) and the secrets land in the host's keyring commands.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAccountStub, type AccountStub } from '../../scripts/account-stub.mjs';
import { setTransport } from '../host';
import { initI18n } from '../shell/i18n';
import {
  completeDesktopLogin,
  handleDesktopAuthError,
  refreshDesktopSession,
  resetAccountActionsForTests,
  signOutAccount,
  startDesktopLogin,
  submitAccountDeletion,
  submitDeletionVerificationRequest,
  submitProfileUpdate,
  accountInitial,
  openWebAccountPage,
} from './actions';
import { deriveAccountSecureNamespace, resolveAccountServiceConfig } from './config';
import { accountEnv, resetAccountEnvironment, setAccountEnvironment } from './env';
import {
  DISPLAY_CACHE_KEY,
  PENDING_LOGIN_KEY,
  SIGN_OUT_PENDING_KEY,
  resetAccountStoreForTests,
  setSignedIn,
  useAccountStore,
} from './store';
import { nodeHost, type NodeHost } from './testing/node-host';

let stub: AccountStub;
let host: NodeHost;
let local: Map<string, unknown>;
let failLocalSetOnce: string | null;
let toasts: Array<{ level: string; message: string }>;
let now: number;
let scheduled: Array<{ run: () => void; ms: number }>;

beforeAll(async () => {
  stub = await startAccountStub();
  await initI18n('en');
});
afterAll(() => stub.close());

beforeEach(() => {
  vi.stubEnv('PUBLIC_API_URL', stub.apiUrl);
  vi.stubEnv('PUBLIC_WEBSITE_URL', stub.websiteUrl);
  host = nodeHost();
  setTransport(host);
  local = new Map();
  failLocalSetOnce = null;
  toasts = [];
  now = Date.now();
  scheduled = [];
  resetAccountStoreForTests();
  resetAccountActionsForTests();
  setAccountEnvironment({
    localGet: (key) => local.get(key) ?? null,
    localSet: async (key, value) => {
      if (failLocalSetOnce === key) {
        failLocalSetOnce = null;
        throw new Error('local.json is not writable');
      }
      local.set(key, value);
    },
    localFlush: async () => undefined,
    now: () => now,
    toastSuccess: (message) => toasts.push({ level: 'success', message }),
    toastError: (message) => toasts.push({ level: 'error', message }),
    toastWarning: (message) => toasts.push({ level: 'warning', message }),
    openUrl: async (url) => {
      await host.invoke('open_external_url', { url });
    },
    later: (run, ms) => {
      const entry = { run, ms };
      scheduled.push(entry);
      return () => scheduled.splice(scheduled.indexOf(entry), 1);
    },
  });
});

afterEach(() => {
  vi.unstubAllEnvs();
  resetAccountEnvironment();
  setTransport(null);
});

async function tokenEntry(kind: 'desktop-session-token' | 'desktop-web-login-ticket'): Promise<string | undefined> {
  const ns = await deriveAccountSecureNamespace(resolveAccountServiceConfig());
  return host.keyring.get(`com.velnor.desktop-auth/${kind}:${ns}`);
}

/** The stored token, read past a stopped keyring (the test looks at the keyring itself). */
async function waitForKeyringToken(): Promise<string | undefined> {
  const down = host.keyringDown;
  host.keyringDown = null;
  try {
    return await tokenEntry('desktop-session-token');
  } finally {
    host.keyringDown = down;
  }
}

/** Signs in through the browser flow and answers the callback's result. */
async function signIn() {
  const count = host.opened.length;
  await startDesktopLogin();
  const authorize = (await host.waitForOpened(count + 1))[count];
  const callback = new URL((await stub.authorize(authorize))!);
  return completeDesktopLogin({ code: callback.searchParams.get('code'), state: callback.searchParams.get('state') });
}

/** The host can no longer reach the service (as with the network down). */
function serviceDown(): void {
  host.answer('plugin:http|fetch_send', () => Promise.reject('error sending request: Could not connect to server'));
}

describe('browser sign-in', () => {
  it('opens the authorize page once for two quick starts, then the callback signs in', async () => {
    await Promise.all([startDesktopLogin(), startDesktopLogin()]);
    expect(host.opened).toHaveLength(1);
    const authorize = new URL(host.opened[0]);
    expect(`${authorize.origin}${authorize.pathname}`).toBe(`${stub.websiteUrl}/account/desktop-auth/authorize`);
    expect([...authorize.searchParams.keys()]).toEqual(['desktop', 'state', 'code_challenge', 'callback_scheme']);
    expect(authorize.searchParams.get('desktop')).toBe('1');
    expect(authorize.searchParams.get('callback_scheme')).toBe('velnor');
    const pending = useAccountStore.getState().pendingLogin!;
    expect(useAccountStore.getState().status).toBe('pending');
    expect(authorize.searchParams.get('state')).toBe(pending.state);
    expect(authorize.searchParams.get('code_challenge')).toBe(pending.codeChallenge);
    expect(local.get(PENDING_LOGIN_KEY)).toEqual(pending);

    const callback = new URL((await stub.authorize(host.opened[0]))!);
    // Surrounding blanks are trimmed before the state is compared.
    const result = await completeDesktopLogin({ code: callback.searchParams.get('code'), state: ` ${callback.searchParams.get('state')} ` });
    expect(result).toEqual({ ok: true, status: 'signedIn' });
    const state = useAccountStore.getState();
    expect(state.status).toBe('signedIn');
    expect(state.user?.email).toBe('mira@example.com');
    expect(state.pendingLogin).toBeNull();
    expect(local.get(PENDING_LOGIN_KEY)).toBeNull();
    expect(local.get(DISPLAY_CACHE_KEY)).toMatchObject({ user: { email: 'mira@example.com' } });
    expect(stub.state.sessions.has((await tokenEntry('desktop-session-token'))!)).toBe(true);
    expect(JSON.parse((await tokenEntry('desktop-web-login-ticket'))!)).toEqual({ ticket: expect.any(String), expiresAt: expect.any(String) });
    expect(toasts).toEqual([{ level: 'success', message: 'Signed in to Velnor.' }]);
    const exchange = stub.state.requests.find((r) => r.path === '/api/v1/desktop-auth/exchange')!;
    expect(exchange.body).toMatchObject({ machinePlatform: 'linux', machineLabel: 'Linux PC', codeVerifier: pending.codeVerifier });
    // Secrets never enter local.json.
    expect(JSON.stringify([...local.values()])).not.toContain(await tokenEntry('desktop-session-token'));
  });

  it.each([
    ['a callback without a pending sign-in', async () => completeDesktopLogin({ code: 'c', state: 's'.repeat(43) }), 'No active desktop sign-in request. Start again from Velnor.'],
    [
      'a callback whose state differs',
      async () => {
        await startDesktopLogin();
        return completeDesktopLogin({ code: 'c', state: 'x'.repeat(43) });
      },
      'Desktop sign-in security check failed. Start again from Velnor.',
    ],
    [
      'a callback without a code',
      async () => {
        await startDesktopLogin();
        return completeDesktopLogin({ code: '  ', state: useAccountStore.getState().pendingLogin!.state });
      },
      'Desktop sign-in did not return an authorization code.',
    ],
    [
      'a callback after the 600 s window',
      async () => {
        await startDesktopLogin();
        now += 600_000;
        return completeDesktopLogin({ code: 'c', state: useAccountStore.getState().pendingLogin!.state });
      },
      'Desktop sign-in authorization expired. Start again from Velnor.',
    ],
    [
      'an error callback that is not a cancel',
      async () => handleDesktopAuthError({ error: 'server_error', state: 'anything' }),
      'Browser sign-in failed. Start again from Velnor.',
    ],
  ])('reports %s', async (_name, run, message) => {
    const result = await run();
    expect(result).toEqual({ ok: false, status: 'error', message });
    expect(useAccountStore.getState()).toMatchObject({ status: 'error', error: message });
    expect(toasts.at(-1)).toEqual({ level: 'error', message });
  });

  it('names the stopped keyring and leaves no waiting sign-in behind', async () => {
    const count = host.opened.length;
    await startDesktopLogin();
    const authorize = (await host.waitForOpened(count + 1))[count];
    const callback = new URL((await stub.authorize(authorize))!);
    host.keyringDown = 'Credential store unavailable: no Secret Service is reachable';
    const sessions = new Set(stub.state.sessions);
    const result = await completeDesktopLogin({ code: callback.searchParams.get('code'), state: callback.searchParams.get('state') });
    expect(result.message).toMatch(/^The desktop's keyring \(Secret Service\) is not available/);
    expect(useAccountStore.getState().pendingLogin).toBeNull();
    expect(local.get(PENDING_LOGIN_KEY)).toBeNull();
    // The session the exchange opened, which nothing here could keep, was ended at the service.
    expect(stub.state.requests.some((r) => r.method === 'POST' && r.path === '/api/v1/desktop-auth/exchange')).toBe(true);
    expect(new Set(stub.state.sessions)).toEqual(sessions);
  });

  it('shows no waiting state when the browser cannot be started', async () => {
    host.failNext('open_external_url', 'no browser found');
    await startDesktopLogin();
    expect(useAccountStore.getState()).toMatchObject({ pendingLogin: null });
    expect(local.get(PENDING_LOGIN_KEY)).toBeNull();
    expect(toasts.at(-1)).toEqual({ level: 'error', message: 'Failed to open the browser sign-in page.' });
  });

  it('drops an expired pending sign-in on its callback', async () => {
    await startDesktopLogin();
    now += 600_000;
    await completeDesktopLogin({ code: 'c', state: useAccountStore.getState().pendingLogin!.state });
    expect(useAccountStore.getState().pendingLogin).toBeNull();
    expect(local.get(PENDING_LOGIN_KEY)).toBeNull();
  });

  it('keeps the pending sign-in when the exchange fails, naming the code', async () => {
    await startDesktopLogin();
    const pending = useAccountStore.getState().pendingLogin!;
    const result = await completeDesktopLogin({ code: 'never-issued', state: pending.state });
    expect(result.message).toBe('Desktop sign-in failed. Start again from Velnor.');
    expect(useAccountStore.getState()).toMatchObject({ status: 'error', errorCode: 'INVALID_CODE', pendingLogin: pending });
    expect(useAccountStore.getState().errorDiagnostics?.details).toBe(
      'kind=api status=400 desktopAuthCode=INVALID_CODE apiCode=INVALID_CODE message=Unknown authorization code.',
    );
  });

  it('cancels quietly on access_denied with the right state', async () => {
    await startDesktopLogin();
    const result = await handleDesktopAuthError({ error: 'access_denied', state: useAccountStore.getState().pendingLogin!.state });
    expect(result).toEqual({ ok: true, status: 'signedOut' });
    expect(useAccountStore.getState()).toMatchObject({ status: 'signedOut', pendingLogin: null });
    expect(toasts).toEqual([]);
  });

  it('lets a newer sign-in start win over an exchange still waiting', async () => {
    await startDesktopLogin();
    const callback = new URL((await stub.authorize(host.opened[0]))!);
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    stub.state.overrides.set('POST /api/v1/desktop-auth/exchange', () => false);
    host.answer('plugin:http|fetch_send', async (args) => {
      host.answer('plugin:http|fetch_send', () => Promise.reject('unused'));
      await held;
      return Promise.reject(`error sending request: held ${String(args.rid)}`);
    });
    const older = completeDesktopLogin({ code: callback.searchParams.get('code'), state: callback.searchParams.get('state') });
    await vi.waitFor(() => expect(useAccountStore.getState().status).toBe('checking'));
    const newer = startDesktopLogin();
    await newer;
    release();
    expect(await older).toEqual({ ok: true, status: 'skipped' });
    expect(useAccountStore.getState().status).toBe('pending');
    expect(useAccountStore.getState().pendingLogin?.state).not.toBe(callback.searchParams.get('state'));
  });
});

describe('session refresh', () => {
  it('signs out with the expiry message when the service answers 401', async () => {
    await signIn();
    stub.state.overrides.set('GET /api/v1/desktop-auth/session', (_req, res) => {
      res.writeHead(401, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: { code: 'SESSION_NOT_FOUND', message: 'gone' } }));
      return true;
    });
    toasts = [];
    const result = await refreshDesktopSession({ force: true });
    stub.state.overrides.clear();
    expect(result).toEqual({ ok: true, status: 'signedOut', message: 'Your desktop session expired. Sign in again.' });
    expect(useAccountStore.getState().status).toBe('signedOut');
    expect(toasts).toEqual([{ level: 'error', message: 'Your desktop session expired. Sign in again.' }]);
    expect(await tokenEntry('desktop-session-token')).toBeUndefined();
    expect(await tokenEntry('desktop-web-login-ticket')).toBeUndefined();
  });

  it('keeps the cached user and the credential store while the service is down', async () => {
    await signIn();
    const before = new Map(host.keyring);
    const user = useAccountStore.getState().user;
    serviceDown();
    const result = await refreshDesktopSession({ force: true });
    expect(result).toEqual({ ok: true, status: 'signedIn' });
    expect(useAccountStore.getState()).toMatchObject({ status: 'signedIn', user });
    expect(host.keyring).toEqual(before);
  });

  it('skips an unforced check while cooling down', async () => {
    await signIn();
    now += 200_000;
    expect(await refreshDesktopSession()).toEqual({ ok: true, status: 'skipped' });
    expect(await refreshDesktopSession({ force: true })).toEqual({ ok: true, status: 'signedIn' });
  });

  it('keeps a stored session when local.json fails during a forced refresh', async () => {
    await signIn();
    const token = await tokenEntry('desktop-session-token');
    const ticket = await tokenEntry('desktop-web-login-ticket');
    failLocalSetOnce = PENDING_LOGIN_KEY;
    await refreshDesktopSession({ force: true });
    expect(await tokenEntry('desktop-session-token')).toBe(token);
    expect(await tokenEntry('desktop-web-login-ticket')).toBe(ticket);
    expect(useAccountStore.getState().status).toBe('signedIn');

    // The store's own call raises the failure and leaves the secrets in place.
    failLocalSetOnce = DISPLAY_CACHE_KEY;
    const state = useAccountStore.getState();
    await expect(
      setSignedIn({ sessionToken: token!, user: state.user, security: state.security, checkedAt: state.checkedAt!, expiresAt: state.expiresAt }),
    ).rejects.toThrow('local.json is not writable');
    expect(await tokenEntry('desktop-session-token')).toBe(token);
    expect(await tokenEntry('desktop-web-login-ticket')).toBe(ticket);
    expect(useAccountStore.getState().status).toBe('signedIn');
  });

  it('rolls a new sign-in back completely when local.json fails', async () => {
    await startDesktopLogin();
    const callback = new URL((await stub.authorize(host.opened[0]))!);
    failLocalSetOnce = DISPLAY_CACHE_KEY;
    const result = await completeDesktopLogin({ code: callback.searchParams.get('code'), state: callback.searchParams.get('state') });
    expect(result.ok).toBe(false);
    expect(await tokenEntry('desktop-session-token')).toBeUndefined();
    expect(await tokenEntry('desktop-web-login-ticket')).toBeUndefined();
  });
});

describe('sign-out and account actions', () => {
  it('signs out locally and at the service', async () => {
    await signIn();
    const token = (await tokenEntry('desktop-session-token'))!;
    toasts = [];
    expect(await signOutAccount()).toEqual({ ok: true, status: 'signedOut' });
    expect(stub.state.sessions.has(token)).toBe(false);
    expect(await tokenEntry('desktop-session-token')).toBeUndefined();
    expect(local.get(DISPLAY_CACHE_KEY)).toBeNull();
    expect(toasts).toEqual([{ level: 'success', message: 'Signed out.' }]);
  });

  it('still signs out locally with the network down, warning about the server', async () => {
    await signIn();
    serviceDown();
    toasts = [];
    expect(await signOutAccount()).toEqual({ ok: true, status: 'signedOut' });
    expect(await tokenEntry('desktop-session-token')).toBeUndefined();
    expect(toasts.map((t) => t.level)).toEqual(['success', 'warning']);
    expect(toasts[1].message).toBe('Signed out locally. The server session may expire later.');
  });

  it('signs out with the keyring stopped and finishes the sign-out once it is back', async () => {
    await signIn();
    const token = (await tokenEntry('desktop-session-token'))!;
    host.keyringDown = 'Credential store unavailable: no Secret Service is reachable';
    toasts = [];
    expect(await signOutAccount()).toEqual({ ok: true, status: 'signedOut' });
    // The server session ends at once, with the token this page knew.
    expect(stub.state.sessions.has(token)).toBe(false);
    expect(toasts.map((t) => t.level)).toEqual(['success', 'warning']);
    expect(toasts[1].message).toMatch(/keyring \(Secret Service\) is not available/);
    expect(local.get(SIGN_OUT_PENDING_KEY)).toBe(now);
    expect(await waitForKeyringToken()).toBe(token);

    // A restart with the keyring back: never signed in with the old token, and the entry goes.
    host.keyringDown = null;
    resetAccountStoreForTests();
    resetAccountActionsForTests();
    expect(await refreshDesktopSession({ force: true })).toEqual({ ok: true, status: 'signedOut' });
    expect(useAccountStore.getState().status).toBe('signedOut');
    expect(await tokenEntry('desktop-session-token')).toBeUndefined();
    expect(local.get(SIGN_OUT_PENDING_KEY)).toBeNull();
  });

  it('finishes a sign-out that waited for the keyring once it is back, without touching a newer sign-in', async () => {
    await signIn();
    host.keyringDown = 'Credential store unavailable: no Secret Service is reachable';
    await signOutAccount();
    expect(scheduled.map((s) => s.ms)).toEqual([30_000]);
    // Still away at the first try: it tries again later.
    scheduled.shift()!.run();
    await vi.waitFor(() => expect(scheduled).toHaveLength(1));
    host.keyringDown = null;
    scheduled.shift()!.run();
    await vi.waitFor(() => expect(local.get(SIGN_OUT_PENDING_KEY)).toBeNull());
    expect(await tokenEntry('desktop-session-token')).toBeUndefined();
    expect(useAccountStore.getState().status).toBe('signedOut');
    expect(scheduled).toHaveLength(0);

    // A sign-in made before the next try keeps its new token.
    await signIn();
    host.keyringDown = 'Credential store unavailable: no Secret Service is reachable';
    await signOutAccount();
    host.keyringDown = null;
    await signIn();
    const fresh = await tokenEntry('desktop-session-token');
    expect(fresh).toBeDefined();
    scheduled.shift()?.run();
    expect(await refreshDesktopSession({ force: true })).toEqual({ ok: true, status: 'signedIn' });
    expect(await tokenEntry('desktop-session-token')).toBe(fresh);
    expect(stub.state.sessions.has(fresh!)).toBe(true);
  });

  it.each([
    ['the keyring clears its entries', 'keyring'],
    ['local.json takes the signed-out keys', 'local'],
  ])('keeps a sign-in started while %s for the start-up check that found no token', async (_when, slow) => {
    // The start-up clean-up waits; the user clicks "Log in" meanwhile.
    let release: () => void = () => undefined;
    const gate = new Promise<void>((resolve) => (release = resolve));
    let waiting: () => void = () => undefined;
    const waitStarted = new Promise<void>((resolve) => (waiting = resolve));
    const hold = async () => {
      waiting();
      await gate;
    };
    if (slow === 'keyring') {
      host.answer('account_secure_token_clear', async () => {
        await hold();
        return null;
      });
    } else {
      const localSet = accountEnv().localSet;
      let held = false;
      setAccountEnvironment({
        localSet: async (key, value) => {
          if (key === DISPLAY_CACHE_KEY && !held) {
            held = true;
            await hold();
          }
          await localSet(key, value);
        },
      });
    }
    const refresh = refreshDesktopSession({});
    await waitStarted;
    await startDesktopLogin();
    release();
    expect(await refresh).toEqual({ ok: true, status: 'skipped' });
    const pending = useAccountStore.getState().pendingLogin;
    expect(useAccountStore.getState().status).toBe('pending');
    expect(pending).not.toBeNull();
    expect(local.get(PENDING_LOGIN_KEY)).toEqual(pending);
  });

  it('names the keyring at a start without one, and keeps a known account signed in', async () => {
    host.keyringDown = 'Credential store unavailable: no Secret Service is reachable (The name is not activatable)';
    const result = await refreshDesktopSession({});
    expect(result).toMatchObject({ ok: false, status: 'error' });
    expect(result.message).toMatch(/^The desktop's keyring \(Secret Service\) is not available/);
    expect(useAccountStore.getState()).toMatchObject({ status: 'error', error: result.message, pendingLogin: null });

    // With the account known from the last check, the page keeps showing it.
    host.keyringDown = null;
    await signIn();
    host.keyringDown = 'Credential store unavailable: no Secret Service is reachable';
    expect(await refreshDesktopSession({ force: true })).toEqual({ ok: true, status: 'signedIn' });
    expect(useAccountStore.getState()).toMatchObject({ status: 'signedIn', error: null });
  });

  it('updates the display name and deletes the account with its code', async () => {
    await signIn();
    expect(await submitProfileUpdate({ displayName: '  Mira K  ' })).toEqual({ ok: true, status: 'signedIn' });
    expect(useAccountStore.getState().user?.name).toBe('Mira K');
    expect(await submitDeletionVerificationRequest()).toEqual({ ok: true, status: 'signedIn' });
    expect(await submitAccountDeletion({ verificationCode: '000000' })).toEqual({ ok: false, status: 'error', message: 'Failed to delete account.' });
    expect(await submitAccountDeletion({ verificationCode: stub.state.deletionCode! })).toEqual({ ok: true, status: 'signedOut' });
    expect(stub.state.deleted).toBe(true);
    expect(useAccountStore.getState().status).toBe('signedOut');
  });

  it('answers "session expired" for a page action without a token', async () => {
    expect(await submitProfileUpdate({ displayName: 'x' })).toEqual({
      ok: false,
      status: 'signedOut',
      message: 'Your desktop session expired. Sign in again.',
    });
  });

  it('opens the web account page with a fresh ticket, or plainly when signed out', async () => {
    await openWebAccountPage();
    expect(host.opened.at(-1)).toBe(`${stub.websiteUrl}/account/dashboard`);
    await signIn();
    await openWebAccountPage();
    const url = new URL(host.opened.at(-1)!);
    expect(`${url.origin}${url.pathname}`).toBe(`${stub.apiUrl}/api/v1/desktop-auth/web-login`);
    expect(stub.state.tickets.has(url.searchParams.get('ticket')!)).toBe(true);
    expect(url.searchParams.get('next')).toBe('/account/dashboard');
  });

  it.each([
    [{ name: '  ', email: 'mira@example.com' }, 'M'],
    [{ name: 'élan', email: 'x@y.z' }, 'É'],
    [{ name: '', email: '' }, '?'],
  ])('accountInitial(%j) is %s', (input, initial) => {
    expect(accountInitial(input)).toBe(initial);
  });
});
