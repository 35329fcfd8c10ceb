// Every account action of the main window: the browser sign-in and its
// callback, session refresh, sign-out, the web account page and the account
// page's requests. Actions never throw: they answer an AccountActionResult,
// report shown failures through the store and a toast, give way to newer
// actions through a generation counter, and share one promise per running
// action (single flight).
import { createAccountApiClient } from './client';
import { resolveAccountServiceConfig, resolveTrustedAccountUrl, type AccountServiceConfig } from './config';
import { accountEnv, type Translate } from './env';
import { AccountServiceError, type NormalizedAccountApiError } from './errors';
import { createPendingLogin, isPendingLoginExpired } from './pkce';
import type { PendingLogin, WebLoginTicket } from './schemas';
import { getDesktopSessionToken } from './secure-store';
import {
  SESSION_CHECK_INTERVAL_MS,
  setChecking,
  setError,
  setPendingLogin,
  setSignedIn,
  setSignedOut,
  useAccountStore,
  type AccountErrorDiagnostics,
  type AccountStateData,
} from './store';

export interface AccountActionResult {
  ok: boolean;
  status: 'signedIn' | 'signedOut' | 'pending' | 'skipped' | 'error';
  message?: string;
}

export const MACHINE_PLATFORM = 'linux' as const;
export const MACHINE_LABEL = 'Linux PC';
const DESKTOP_LOGIN_PATH = '/account/desktop-auth/authorize';
const WEB_LOGIN_PATH = '/api/v1/desktop-auth/web-login';
const WEB_ACCOUNT_PATH = '/account/dashboard';
const CANCEL_ERRORS = new Set(['access_denied', 'user_cancelled', 'cancelled']);

const SKIPPED: AccountActionResult = { ok: true, status: 'skipped' };

// ---- generation, in-flight registry and single-flight slots ----

let generation = 0;
const inFlight = new Set<Promise<unknown>>();
const slots = new Map<string, Promise<unknown>>();

function track<T>(promise: Promise<T>): Promise<T> {
  inFlight.add(promise);
  const forget = () => inFlight.delete(promise);
  promise.then(forget, forget);
  return promise;
}

function singleFlight<T>(slot: string, run: () => Promise<T>): Promise<T> {
  const running = slots.get(slot);
  if (running) return running as Promise<T>;
  const promise = track(run()).finally(() => slots.delete(slot));
  slots.set(slot, promise);
  return promise;
}

function nextGeneration(): number {
  generation += 1;
  return generation;
}

const superseded = (start: number) => generation !== start;

/** Makes every running action give way, then waits until all have settled. */
export async function cancelAccountActions(): Promise<void> {
  nextGeneration();
  await Promise.allSettled([...inFlight]);
}

// ---- messages, diagnostics and reporting ----

function tr(t: Translate | undefined): Translate {
  return t ?? accountEnv().translate;
}

function field(name: string, value: unknown): string {
  return `${name}=${value === undefined || value === null || value === '' ? '-' : String(value)}`;
}

export function accountErrorDiagnostics(error: unknown): AccountErrorDiagnostics {
  if (error instanceof AccountServiceError) {
    const diagnostics: AccountErrorDiagnostics = {
      code: error.apiCode ?? error.desktopAuthCode ?? error.kind,
      details: [
        field('kind', error.kind),
        field('status', error.status),
        field('desktopAuthCode', error.desktopAuthCode),
        field('apiCode', error.apiCode),
        field('message', error.message),
      ].join(' '),
    };
    if (error.normalizedApiError) diagnostics.raw = error.normalizedApiError;
    if (error.stack) diagnostics.stack = error.stack;
    return diagnostics;
  }
  if (error instanceof Error) {
    const diagnostics: AccountErrorDiagnostics = { details: `${error.name}: ${error.message}` };
    if (error.stack) diagnostics.stack = error.stack;
    return diagnostics;
  }
  return { details: String(error) };
}

const details = (error: unknown) => accountErrorDiagnostics(error).details ?? '';

function report(t: Translate | undefined, key: string, code: string | null = null, diagnostics: AccountErrorDiagnostics | null = null): AccountActionResult {
  const message = tr(t)(key);
  setError(message, code, diagnostics);
  accountEnv().toastError(message, diagnostics ? { ...diagnostics } : undefined);
  return { ok: false, status: 'error', message };
}

function showStoreError(t: Translate | undefined, key: string): void {
  const message = tr(t)(key);
  setError(message);
  accountEnv().toastError(message);
}

// ---- URLs ----

export function buildDesktopLoginUrl(config: AccountServiceConfig, pending: Pick<PendingLogin, 'state' | 'codeChallenge'>): URL {
  const url = resolveTrustedAccountUrl(config.websiteBaseUrl, DESKTOP_LOGIN_PATH);
  url.searchParams.set('desktop', '1');
  url.searchParams.set('state', pending.state);
  url.searchParams.set('code_challenge', pending.codeChallenge);
  url.searchParams.set('callback_scheme', 'velnor');
  return url;
}

export function buildWebLoginUrl(config: AccountServiceConfig, ticket: string, next = WEB_ACCOUNT_PATH): URL {
  const url = resolveTrustedAccountUrl(config.apiBaseUrl, WEB_LOGIN_PATH);
  url.searchParams.set('ticket', ticket);
  url.searchParams.set('next', next);
  return url;
}

// ---- sign-in ----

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
      await accountEnv().openUrl(url.toString());
    } catch (error) {
      if (superseded(start)) return;
      console.error('[account] open desktop login failed:', error);
      showStoreError(t, 'account.errors.openLoginFailed');
    }
  });
}

export async function reopenDesktopLogin(t?: Translate): Promise<void> {
  const start = generation;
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
  const start = generation;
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

// ---- session ----

export function isSessionCheckCoolingDown(state: AccountStateData, now = accountEnv().now()): boolean {
  return state.nextSessionCheckAfter !== null && state.nextSessionCheckAfter > now;
}

async function signOutLocally(t?: Translate): Promise<AccountActionResult> {
  try {
    await setSignedOut();
    accountEnv().resetIdentity();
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
  const start = generation;
  const copy = { ...useAccountStore.getState() };
  if (copy.pendingLogin) return SKIPPED;
  if (!options.force && isSessionCheckCoolingDown(copy)) return SKIPPED;
  let token: string | null;
  try {
    token = await getDesktopSessionToken();
  } catch (error) {
    if (superseded(start)) return SKIPPED;
    console.warn('[account] read desktop session token failed during background refresh; keeping local session:', error);
    return keepLocalSession(copy);
  }
  if (superseded(start)) return SKIPPED;
  if (!token) return signOutLocally(t);
  try {
    if (options.presentation !== 'background') setChecking();
    const config = resolveAccountServiceConfig();
    const client = createAccountApiClient({ config, sessionToken: token });
    const session = await client.getDesktopSession();
    if (superseded(start)) return SKIPPED;
    if (!session.authenticated || !session.user) return signOutLocally(t);
    const me = await client.getAccountMe();
    await setSignedIn({ sessionToken: token, user: me.user, security: me.security, checkedAt: session.checkedAt, expiresAt: session.expiresAt });
    accountEnv().identifyAccount(me.user.id);
    return { ok: true, status: 'signedIn' };
  } catch (error) {
    if (superseded(start)) return SKIPPED;
    if (isInvalidSession(error)) {
      console.warn(`[account] desktop session refresh found invalid session ${details(error)}`);
      const signedOut = await signOutLocally(t);
      if (!signedOut.ok) return signedOut;
      const message = tr(t)('account.errors.sessionExpired');
      accountEnv().toastError(message);
      return { ok: true, status: 'signedOut', message };
    }
    console.warn(`[account] desktop session refresh unavailable; keeping local session ${details(error)}`);
    return keepLocalSession(copy);
  }
}

export function signOutAccount(t?: Translate): Promise<AccountActionResult> {
  return singleFlight('signOut', async () => {
    nextGeneration();
    let token: string | null = null;
    try {
      token = await getDesktopSessionToken();
    } catch (error) {
      console.warn('[account] read desktop session token before sign-out failed; local sign-out will continue:', error);
    }
    try {
      await setSignedOut();
      accountEnv().resetIdentity();
      accountEnv().toastSuccess(tr(t)('account.login.signedOut'));
    } catch (error) {
      console.error('[account] local sign-out failed:', error);
      return report(t, 'account.errors.signOutLocalFailed');
    }
    if (!token) return { ok: true, status: 'signedOut' };
    try {
      await createAccountApiClient({ sessionToken: token }).signOutDesktopSession();
    } catch (error) {
      console.warn('[account] remote sign-out failed after local sign-out:', error);
      accountEnv().toastWarning(tr(t)('account.errors.signOutRemoteFailed'));
    }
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

// ---- account page actions ----

const SESSION_EXPIRED = 'account.errors.sessionExpired';

async function requireToken(t?: Translate): Promise<{ token: string } | { result: AccountActionResult }> {
  let token: string | null = null;
  try {
    token = await getDesktopSessionToken();
  } catch (error) {
    console.error('[account] read desktop session token failed:', error);
  }
  if (token) return { token };
  await signOutLocally(t);
  return { result: { ok: false, status: 'signedOut', message: tr(t)(SESSION_EXPIRED) } };
}

function pageFailure(log: string, error: unknown, message: string): AccountActionResult {
  console.error(`${log} ${details(error)}`);
  return { ok: false, status: 'error', message };
}

function storedCheckedAt(): { checkedAt: string; expiresAt: string | null } {
  const state = useAccountStore.getState();
  return { checkedAt: state.checkedAt ?? new Date(accountEnv().now()).toISOString(), expiresAt: state.expiresAt };
}

export async function submitProfileUpdate(input: { displayName: string }, t?: Translate): Promise<AccountActionResult> {
  return track(
    (async () => {
      const required = await requireToken(t);
      if ('result' in required) return required.result;
      try {
        const reply = await createAccountApiClient({ sessionToken: required.token }).updateAccountProfile({ name: input.displayName });
        await setSignedIn({ sessionToken: required.token, user: reply.user, security: useAccountStore.getState().security, ...storedCheckedAt() });
        return { ok: true, status: 'signedIn' } as AccountActionResult;
      } catch (error) {
        return pageFailure('[account] update profile failed', error, tr(t)('account.surface.security.profile.failed'));
      }
    })(),
  );
}

function failureCode(error: unknown): { kind?: string; status?: number; code?: string; seconds?: number } {
  const normalized: NormalizedAccountApiError | undefined = error instanceof AccountServiceError ? error.normalizedApiError : undefined;
  const retry = normalized?.retryAfterSeconds;
  return {
    kind: normalized?.kind,
    status: normalized?.status ?? (error instanceof AccountServiceError ? error.status : undefined),
    code: (normalized?.code ?? (error instanceof AccountServiceError ? error.apiCode : undefined))?.toLowerCase(),
    seconds: typeof retry === 'number' && Number.isFinite(retry) ? Math.max(0, Math.ceil(retry)) : undefined,
  };
}

const INCORRECT_PASSWORD_CODES = new Set([
  'invalid_password',
  'invalid_current_password',
  'incorrect_password',
  'wrong_password',
  'invalid_credentials',
  'invalid_credential',
]);
const WEAK_PASSWORD_CODES = new Set(['invalid_password_change', 'password_invalid', 'password_too_short', 'password_too_long']);

const isRateLimited = (f: ReturnType<typeof failureCode>) => f.kind === 'rate-limited' || f.status === 429 || f.code === 'rate_limited';
const isUnauthenticated = (f: ReturnType<typeof failureCode>) =>
  f.kind === 'unauthenticated' || f.status === 401 || f.code === 'unauthenticated' || f.code === 'session_not_found';

/** The message of a failed password change. */
export function passwordChangeErrorMessage(error: unknown, t?: Translate): string {
  const f = failureCode(error);
  const text = tr(t);
  if (isRateLimited(f)) {
    return f.seconds !== undefined ? text('account.surface.security.password.rateLimited', { seconds: f.seconds }) : text('account.surface.security.password.failed');
  }
  if (isUnauthenticated(f)) return text('account.surface.security.password.sessionExpired');
  if (f.code && INCORRECT_PASSWORD_CODES.has(f.code)) return text('account.surface.security.password.incorrectCurrent');
  if ((f.code && WEAK_PASSWORD_CODES.has(f.code)) || f.kind === 'validation') return text('account.surface.security.password.requirements');
  return text('account.surface.security.password.failed');
}

/** The message of a failed verification e-mail resend. */
export function emailResendErrorMessage(error: unknown, t?: Translate): string {
  const f = failureCode(error);
  const text = tr(t);
  if (f.code === 'email_verification_resend_cooldown') {
    return f.seconds !== undefined ? text('account.surface.security.email.cooldown', { seconds: f.seconds }) : text('account.surface.security.email.failed');
  }
  if (isRateLimited(f)) {
    return f.seconds !== undefined ? text('account.surface.security.email.rateLimited', { seconds: f.seconds }) : text('account.surface.security.email.failed');
  }
  if (isUnauthenticated(f)) return text('account.surface.security.email.sessionExpired');
  return text('account.surface.security.email.failed');
}

export async function submitPasswordChange(input: { currentPassword: string; newPassword: string }, t?: Translate): Promise<AccountActionResult> {
  return track(
    (async () => {
      const required = await requireToken(t);
      if ('result' in required) return required.result;
      try {
        await createAccountApiClient({ sessionToken: required.token }).changeAccountPassword(input);
        return { ok: true, status: 'signedIn' } as AccountActionResult;
      } catch (error) {
        return pageFailure('[account] change password failed', error, passwordChangeErrorMessage(error, t));
      }
    })(),
  );
}

export async function submitEmailVerificationResend(t?: Translate): Promise<AccountActionResult> {
  return track(
    (async () => {
      const required = await requireToken(t);
      if ('result' in required) return required.result;
      try {
        const client = createAccountApiClient({ sessionToken: required.token });
        await client.resendAccountEmailVerification();
        const me = await client.getAccountMe();
        await setSignedIn({ sessionToken: required.token, user: me.user, security: me.security, ...storedCheckedAt() });
        return { ok: true, status: 'signedIn' } as AccountActionResult;
      } catch (error) {
        return pageFailure('[account] resend account email verification failed', error, emailResendErrorMessage(error, t));
      }
    })(),
  );
}

export async function submitDeletionVerificationRequest(t?: Translate): Promise<AccountActionResult> {
  return track(
    (async () => {
      const start = generation;
      const required = await requireToken(t);
      if (superseded(start)) return SKIPPED;
      if ('result' in required) return required.result;
      try {
        await createAccountApiClient({ sessionToken: required.token }).requestAccountDeletionVerification();
        return { ok: true, status: 'signedIn' } as AccountActionResult;
      } catch (error) {
        return pageFailure(
          '[account] request account deletion verification failed',
          error,
          tr(t)('account.surface.security.deleteAccount.verificationRequestFailed'),
        );
      }
    })(),
  );
}

export async function submitAccountDeletion(input: { verificationCode: string }, t?: Translate): Promise<AccountActionResult> {
  return track(
    (async () => {
      const required = await requireToken(t);
      if ('result' in required) return required.result;
      try {
        await createAccountApiClient({ sessionToken: required.token }).deleteAccount({ verificationCode: input.verificationCode });
      } catch (error) {
        return pageFailure('[account] delete account failed', error, tr(t)('account.surface.security.deleteAccount.failed'));
      }
      return signOutLocally(t);
    })(),
  );
}

/** The first character of the trimmed name, else of the e-mail, upper-cased; "?" without both. */
export function accountInitial(input: { name?: string | null; email?: string | null }): string {
  const source = input.name?.trim() || input.email?.trim() || '';
  return source ? Array.from(source)[0].toUpperCase() : '?';
}

export function resetAccountActionsForTests(): void {
  generation = 0;
  inFlight.clear();
  slots.clear();
}
