// The browser sign-in: starting it, reopening or cancelling it, and the
// callback (code exchange) or error that comes back by deep link.
import { createAccountApiClient } from '../client';
import { resolveAccountServiceConfig } from '../config';
import { accountEnv, type Translate } from '../env';
import { AccountServiceError } from '../errors';
import { createPendingLogin, isPendingLoginExpired } from '../pkce';
import type { WebLoginTicket } from '../schemas';
import { setChecking, setPendingLogin, setSignedIn, useAccountStore } from '../store';
import { currentGeneration, nextGeneration, singleFlight, superseded } from './flight';
import {
  SKIPPED,
  accountErrorDiagnostics,
  details,
  isKeyringUnavailable,
  report,
  showStoreError,
  tr,
  type AccountActionResult,
} from './reporting';
import { revokeServerSession } from './session';
import { buildDesktopLoginUrl } from './urls';

export const MACHINE_PLATFORM = 'linux' as const;
export const MACHINE_LABEL = 'Linux PC';

const CANCEL_ERRORS = new Set(['access_denied', 'user_cancelled', 'cancelled']);

export function startDesktopLogin(t?: Translate): Promise<void> {
  return singleFlight('start', async () => {
    const start = nextGeneration();
    try {
      const config = resolveAccountServiceConfig();
      const pending = await createPendingLogin(accountEnv().now());
      const url = buildDesktopLoginUrl(config, pending);
      if (superseded(start)) return;
      await setPendingLogin(pending);
      if (superseded(start)) {
        if (useAccountStore.getState().pendingLogin?.state === pending.state) {
          try {
            await setPendingLogin(null);
          } catch (error) {
            console.error('[account] clear superseded desktop login failed:', error);
            showStoreError(t, 'account.errors.cancelFailed');
          }
        }
        return;
      }
      try {
        await accountEnv().openUrl(url.toString());
      } catch (error) {
        // Nothing waits in a browser that did not open: no pending sign-in to show.
        if (useAccountStore.getState().pendingLogin?.state === pending.state) await setPendingLogin(null);
        throw error;
      }
    } catch (error) {
      if (superseded(start)) return;
      console.error('[account] open desktop login failed:', error);
      showStoreError(t, 'account.errors.openLoginFailed');
    }
  });
}

export async function reopenDesktopLogin(t?: Translate): Promise<void> {
  const start = currentGeneration();
  const pending = useAccountStore.getState().pendingLogin;
  if (!pending) return;
  if (isPendingLoginExpired(pending, accountEnv().now())) {
    try {
      await setPendingLogin(null);
      accountEnv().toastError(tr(t)('account.login.expired'));
    } catch (error) {
      console.error('[account] clear expired desktop login failed:', error);
      showStoreError(t, 'account.errors.openLoginFailed');
    }
    return;
  }
  try {
    const url = buildDesktopLoginUrl(resolveAccountServiceConfig(), pending);
    if (superseded(start)) return;
    await accountEnv().openUrl(url.toString());
  } catch (error) {
    if (superseded(start)) return;
    console.error('[account] reopen desktop login failed:', error);
    showStoreError(t, 'account.errors.openLoginFailed');
  }
}

export async function cancelDesktopLogin(t?: Translate): Promise<void> {
  nextGeneration();
  try {
    await setPendingLogin(null);
  } catch (error) {
    console.error('[account] cancel desktop login failed:', error);
    showStoreError(t, 'account.errors.cancelFailed');
  }
}

function requireText(value: unknown, name: string): string {
  if (typeof value !== 'string') throw new TypeError(`desktop auth callback needs a text ${name}`);
  return value.trim();
}

export function completeDesktopLogin(input: { code: unknown; state: unknown }, t?: Translate): Promise<AccountActionResult> {
  const code = requireText(input.code, 'code');
  const state = requireText(input.state, 'state');
  return singleFlight('callback', () => exchangeCallback(code, state, t));
}

async function exchangeCallback(code: string, state: string, t?: Translate): Promise<AccountActionResult> {
  const start = currentGeneration();
  const pending = useAccountStore.getState().pendingLogin;
  if (!pending) {
    if (useAccountStore.getState().status === 'signedIn') return SKIPPED;
    return report(t, 'account.errors.noPendingLogin');
  }
  if (isPendingLoginExpired(pending, accountEnv().now())) {
    try {
      await setPendingLogin(null);
    } catch (error) {
      console.error('[account] clear expired desktop login failed:', error);
    }
    return report(t, 'account.errors.codeExpired');
  }
  if (state !== pending.state) return report(t, 'account.errors.stateMismatch');
  if (!code) return report(t, 'account.errors.missingCode');
  if (superseded(start)) return SKIPPED;
  let issuedToken: string | null = null;
  try {
    setChecking();
    const config = resolveAccountServiceConfig();
    console.debug(`[account] desktop auth exchange start api=${config.apiBaseUrl.origin} website=${config.websiteBaseUrl.origin}`);
    const exchanged = await createAccountApiClient({ config }).exchangeDesktopAuth({
      code,
      codeVerifier: pending.codeVerifier,
      machineLabel: MACHINE_LABEL,
      machinePlatform: MACHINE_PLATFORM,
    });
    issuedToken = exchanged.desktop_session_token;
    if (superseded(start)) return SKIPPED;
    const ticket: WebLoginTicket | null =
      exchanged.web_login_ticket && exchanged.web_login_ticket_expires_at
        ? { ticket: exchanged.web_login_ticket, expiresAt: exchanged.web_login_ticket_expires_at }
        : null;
    const me = await createAccountApiClient({ config, sessionToken: exchanged.desktop_session_token }).getAccountMe();
    await setSignedIn({
      sessionToken: exchanged.desktop_session_token,
      webLoginTicket: ticket,
      user: me.user,
      security: me.security,
      checkedAt: exchanged.checkedAt,
      expiresAt: exchanged.expiresAt,
    });
    accountEnv().identifyAccount(me.user.id);
    accountEnv().toastSuccess(tr(t)('account.login.signedIn'));
    return { ok: true, status: 'signedIn' };
  } catch (error) {
    if (superseded(start)) return SKIPPED;
    console.error(`[account] desktop auth exchange failed ${details(error)}`, error);
    const service = error instanceof AccountServiceError ? error : null;
    if (isKeyringUnavailable(error)) {
      // A session nothing here can keep must not live on at the service.
      if (issuedToken) await revokeServerSession(issuedToken);
      // The code is spent: drop the pending sign-in so that no waiting state outlives it.
      try {
        await setPendingLogin(null);
      } catch (failure) {
        console.error('[account] clear desktop login after a keyring failure failed:', failure);
      }
      return report(t, 'account.errors.keyringUnavailable', null, accountErrorDiagnostics(error));
    }
    const key =
      service?.desktopAuthCode === 'CODE_EXPIRED'
        ? 'account.errors.codeExpired'
        : service?.kind === 'network'
          ? 'account.errors.exchangeNetworkFailed'
          : 'account.errors.exchangeFailed';
    return report(t, key, service?.desktopAuthCode ?? null, accountErrorDiagnostics(error));
  }
}

export async function handleDesktopAuthError(input: { error: unknown; state: unknown }, t?: Translate): Promise<AccountActionResult> {
  const error = requireText(input.error, 'error');
  const state = requireText(input.state, 'state');
  if (!CANCEL_ERRORS.has(error)) return report(t, 'account.errors.desktopAuthFailed');
  const pending = useAccountStore.getState().pendingLogin;
  if (!pending) return SKIPPED;
  if (state !== pending.state) return report(t, 'account.errors.stateMismatch');
  nextGeneration();
  try {
    await setPendingLogin(null);
    return { ok: true, status: 'signedOut' };
  } catch (failure) {
    console.error('[account] cancel desktop auth pending login failed:', failure);
    return report(t, 'account.errors.cancelFailed');
  }
}
