// Confirming, keeping and ending the desktop session, and the web account page.
import { createAccountApiClient } from '../client';
import { resolveAccountServiceConfig, resolveTrustedAccountUrl } from '../config';
import { accountEnv, type Translate } from '../env';
import { AccountServiceError } from '../errors';
import { getDesktopSessionToken } from '../secure-store';
import {
  SESSION_CHECK_INTERVAL_MS,
  clearSignOutPending,
  isSignOutPending,
  lastKnownSessionToken,
  setChecking,
  setError,
  setSignedIn,
  setSignedOut,
  useAccountStore,
  type AccountStateData,
} from '../store';
import { cancelLater, currentGeneration, nextGeneration, runLater, singleFlight, superseded, track } from './flight';
import { SKIPPED, accountErrorDiagnostics, details, isKeyringUnavailable, report, tr, type AccountActionResult } from './reporting';
import { WEB_ACCOUNT_PATH, buildWebLoginUrl } from './urls';

export function isSessionCheckCoolingDown(state: AccountStateData, now = accountEnv().now()): boolean {
  return state.nextSessionCheckAfter !== null && state.nextSessionCheckAfter > now;
}

/** How long a sign-out that waits for the keyring waits before it tries the keyring again. */
const SIGN_OUT_RETRY_MS = 30_000;

// The keyring may come back while the page runs: try again until the entry is gone.
function retrySignOutLater(): void {
  runLater('signOutRetry', SIGN_OUT_RETRY_MS, async () => {
    if (isSignOutPending()) await finishPendingSignOut();
  });
}

/** Signs out on this machine; with `start`, gives way (skipped) to an action begun after that generation. */
export async function signOutLocally(t?: Translate, start?: number): Promise<AccountActionResult> {
  try {
    const { keyringCleared, superseded: gaveWay } = await setSignedOut(() => start !== undefined && superseded(start));
    if (gaveWay) return SKIPPED;
    accountEnv().resetIdentity();
    if (!keyringCleared) {
      accountEnv().toastWarning(tr(t)('account.errors.keyringUnavailableSignOut'));
      retrySignOutLater();
    }
    return { ok: true, status: 'signedOut' };
  } catch (error) {
    console.error('[account] local signed-out state clear failed:', error);
    return report(t, 'account.errors.signOutLocalFailed');
  }
}

function keepLocalSession(copy: AccountStateData): AccountActionResult {
  const user = copy.user ?? copy.displayCache?.user ?? null;
  const security = copy.security ?? copy.displayCache?.security ?? null;
  const nextSessionCheckAfter = accountEnv().now() + SESSION_CHECK_INTERVAL_MS;
  if (user) {
    useAccountStore.setState({
      status: 'signedIn',
      user,
      security,
      pendingLogin: null,
      displayCache: copy.displayCache,
      checkedAt: copy.checkedAt ?? copy.displayCache?.checkedAt ?? null,
      expiresAt: copy.expiresAt ?? copy.displayCache?.expiresAt ?? null,
      nextSessionCheckAfter,
      error: null,
      errorCode: null,
      errorDiagnostics: null,
    });
    accountEnv().identifyAccount(user.id);
    return { ok: true, status: 'signedIn' };
  }
  useAccountStore.setState(
    {
      ...copy,
      status: copy.status === 'checking' ? 'signedOut' : copy.status,
      error: null,
      errorCode: null,
      errorDiagnostics: null,
      nextSessionCheckAfter,
    },
    true,
  );
  return SKIPPED;
}

function keyringMissing(t: Translate | undefined, error: unknown): AccountActionResult {
  const message = tr(t)('account.errors.keyringUnavailable');
  setError(message, null, accountErrorDiagnostics(error));
  return { ok: false, status: 'error', message };
}

function isInvalidSession(error: unknown): boolean {
  if (!(error instanceof AccountServiceError)) return false;
  return (
    error.normalizedApiError?.kind === 'unauthenticated' ||
    error.desktopAuthCode === 'SESSION_NOT_FOUND' ||
    error.desktopAuthCode === 'UNAUTHENTICATED'
  );
}

export interface RefreshOptions {
  force?: boolean;
  presentation?: 'background';
}

export function refreshDesktopSession(options: RefreshOptions = {}, t?: Translate): Promise<AccountActionResult> {
  return singleFlight('refresh', () => refreshSession(options, t));
}

async function refreshSession(options: RefreshOptions, t?: Translate): Promise<AccountActionResult> {
  const start = currentGeneration();
  const copy = { ...useAccountStore.getState() };
  if (isSignOutPending()) return finishPendingSignOut();
  if (copy.pendingLogin) return SKIPPED;
  if (!options.force && isSessionCheckCoolingDown(copy)) return SKIPPED;
  let token: string | null;
  try {
    token = await getDesktopSessionToken();
  } catch (error) {
    if (superseded(start)) return SKIPPED;
    console.warn('[account] read desktop session token failed during background refresh; keeping local session:', error);
    const kept = keepLocalSession(copy);
    // No account to show and no keyring to read one from: the page names the keyring rather than a plain signed-out card.
    if (kept.status === 'skipped' && isKeyringUnavailable(error)) return keyringMissing(t, error);
    return kept;
  }
  if (superseded(start)) return SKIPPED;
  if (!token) return signOutLocally(t, start);
  try {
    if (options.presentation !== 'background') setChecking();
    const config = resolveAccountServiceConfig();
    const client = createAccountApiClient({ config, sessionToken: token });
    const session = await client.getDesktopSession();
    if (superseded(start)) return SKIPPED;
    if (!session.authenticated || !session.user) return signOutLocally(t, start);
    const me = await client.getAccountMe();
    await setSignedIn({ sessionToken: token, user: me.user, security: me.security, checkedAt: session.checkedAt, expiresAt: session.expiresAt });
    accountEnv().identifyAccount(me.user.id);
    return { ok: true, status: 'signedIn' };
  } catch (error) {
    if (superseded(start)) return SKIPPED;
    if (isInvalidSession(error)) {
      console.warn(`[account] desktop session refresh found invalid session ${details(error)}`);
      const signedOut = await signOutLocally(t, start);
      if (!signedOut.ok || signedOut.status === 'skipped') return signedOut;
      const message = tr(t)('account.errors.sessionExpired');
      accountEnv().toastError(message);
      return { ok: true, status: 'signedOut', message };
    }
    console.warn(`[account] desktop session refresh unavailable; keeping local session ${details(error)}`);
    return keepLocalSession(copy);
  }
}

/** Ends the session on the server; false when the server could not be told. */
export async function revokeServerSession(token: string): Promise<boolean> {
  try {
    await createAccountApiClient({ sessionToken: token }).signOutDesktopSession();
    return true;
  } catch (error) {
    console.warn('[account] remote sign-out failed:', error);
    return false;
  }
}

// A sign-out made while the keyring was away: end the session the keyring
// still holds on the server, then drop it. Until that works the user stays
// signed out and the token is never used to sign in.
async function finishPendingSignOut(): Promise<AccountActionResult> {
  const start = currentGeneration();
  // A sign-in under way writes its own token over the old one (and ends the wait): clearing could drop the new one.
  const othersTurn = () => {
    const { pendingLogin, status } = useAccountStore.getState();
    return superseded(start) || pendingLogin !== null || status === 'checking' || status === 'signedIn' || !isSignOutPending();
  };
  const giveWay = () => {
    if (isSignOutPending()) retrySignOutLater();
    return SKIPPED;
  };
  if (othersTurn()) return giveWay();
  try {
    const token = await getDesktopSessionToken();
    if (token) await revokeServerSession(token);
    if (othersTurn()) return giveWay();
    await clearSignOutPending();
    cancelLater('signOutRetry');
    console.info('[account] finished the sign-out that waited for the keyring');
  } catch (error) {
    console.warn('[account] the sign-out still waits for the keyring:', error);
    retrySignOutLater();
  }
  if (superseded(start)) return SKIPPED;
  if (useAccountStore.getState().status !== 'signedOut') useAccountStore.setState({ status: 'signedOut' });
  return { ok: true, status: 'signedOut' };
}

export function signOutAccount(t?: Translate): Promise<AccountActionResult> {
  return singleFlight('signOut', async () => {
    nextGeneration();
    let token: string | null = lastKnownSessionToken();
    try {
      token = (await getDesktopSessionToken()) ?? token;
    } catch (error) {
      console.warn('[account] read desktop session token before sign-out failed; the session this page knows is ended:', error);
    }
    // The server first: a session that cannot be dropped here must not live on there.
    const revoked = token ? await revokeServerSession(token) : true;
    let keyringCleared: boolean;
    try {
      ({ keyringCleared } = await setSignedOut());
      accountEnv().resetIdentity();
      accountEnv().toastSuccess(tr(t)('account.login.signedOut'));
    } catch (error) {
      console.error('[account] local sign-out failed:', error);
      return report(t, 'account.errors.signOutLocalFailed');
    }
    if (!keyringCleared) {
      accountEnv().toastWarning(tr(t)('account.errors.keyringUnavailableSignOut'));
      retrySignOutLater();
    }
    if (!revoked) accountEnv().toastWarning(tr(t)('account.errors.signOutRemoteFailed'));
    return { ok: true, status: 'signedOut' };
  });
}

export function clearAccountSession(t?: Translate): Promise<AccountActionResult> {
  nextGeneration();
  return track(signOutLocally(t));
}

async function webAccountUrl(): Promise<URL> {
  const config = resolveAccountServiceConfig();
  const token = await getDesktopSessionToken();
  if (!token) return resolveTrustedAccountUrl(config.websiteBaseUrl, WEB_ACCOUNT_PATH);
  const reply = await createAccountApiClient({ config, sessionToken: token }).createWebLoginTicket();
  return buildWebLoginUrl(config, reply.web_login_ticket, WEB_ACCOUNT_PATH);
}

export function openWebAccountPage(t?: Translate): Promise<void> {
  return track(
    (async () => {
      try {
        await refreshDesktopSession({}, t);
        await accountEnv().openUrl((await webAccountUrl()).toString());
      } catch (error) {
        console.error('[account] open web account page failed:', error);
        accountEnv().toastError(tr(t)('account.errors.openAccountFailed'));
      }
    })(),
  );
}
