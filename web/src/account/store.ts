// The account state of the main window: status, user, security, the pending
// browser sign-in and the display cache, kept consistent with the credential
// store and local.json by the actions below.
import { create } from 'zustand';
import { accountEnv } from './env';
import {
  displayCacheSchema,
  pendingLoginSchema,
  securitySchema,
  userSchema,
  type AccountSecurity,
  type AccountUser,
  type DisplayCache,
  type PendingLogin,
  type WebLoginTicket,
} from './schemas';
import {
  clearDesktopSessionToken,
  clearWebLoginTicket,
  getDesktopSessionToken,
  saveWebLoginTicket,
  setDesktopSessionToken,
} from './secure-store';

export const PENDING_LOGIN_KEY = 'local.account.pendingLogin';
export const DISPLAY_CACHE_KEY = 'local.account.displayCache';
/** Set when the user signed out while the keyring could not drop the token (the time of the sign-out). */
export const SIGN_OUT_PENDING_KEY = 'local.account.signOutPending';
export const SESSION_CHECK_INTERVAL_MS = 300_000;

export type AccountStatus = 'signedOut' | 'pending' | 'checking' | 'signedIn' | 'error';

export interface AccountErrorDiagnostics {
  code?: string;
  details?: string;
  raw?: unknown;
  stack?: string;
}

export interface AccountStateData {
  status: AccountStatus;
  user: AccountUser | null;
  security: AccountSecurity | null;
  pendingLogin: PendingLogin | null;
  displayCache: DisplayCache | null;
  checkedAt: string | null;
  expiresAt: string | null;
  nextSessionCheckAfter: number | null;
  error: string | null;
  errorCode: string | null;
  errorDiagnostics: AccountErrorDiagnostics | null;
}

export const INITIAL_ACCOUNT_STATE: AccountStateData = {
  status: 'signedOut',
  user: null,
  security: null,
  pendingLogin: null,
  displayCache: null,
  checkedAt: null,
  expiresAt: null,
  nextSessionCheckAfter: null,
  error: null,
  errorCode: null,
  errorDiagnostics: null,
};

export interface SignedInInput {
  sessionToken: string;
  webLoginTicket?: WebLoginTicket | null;
  user: unknown;
  security?: unknown;
  checkedAt: string;
  expiresAt: string | null;
}

const NO_ERROR = { error: null, errorCode: null, errorDiagnostics: null } as const;

export const useAccountStore = create<AccountStateData>(() => ({ ...INITIAL_ACCOUNT_STATE }));

function snapshot(): AccountStateData {
  return { ...useAccountStore.getState() };
}

function restore(state: AccountStateData): void {
  useAccountStore.setState(state, true);
}

export function setChecking(): void {
  useAccountStore.setState({ status: 'checking', ...NO_ERROR });
}

export function setError(message: string, code: string | null = null, diagnostics: AccountErrorDiagnostics | null = null): void {
  useAccountStore.setState({ status: 'error', error: message, errorCode: code, errorDiagnostics: diagnostics });
}

/** Stores (or drops, with null) the pending browser sign-in, saved and flushed at once. */
export async function setPendingLogin(value: PendingLogin | null): Promise<void> {
  const previous = snapshot();
  useAccountStore.setState({ status: value ? 'pending' : 'signedOut', pendingLogin: value, ...NO_ERROR });
  try {
    const env = accountEnv();
    await env.localSet(PENDING_LOGIN_KEY, value);
    await env.localFlush();
  } catch (error) {
    restore(previous);
    throw error;
  }
}

async function storedTokenMatches(token: string): Promise<boolean> {
  try {
    return (await getDesktopSessionToken()) === token;
  } catch {
    return false;
  }
}

/**
 * Signs in with the given session. A failure restores the previous state;
 * a new session's secrets are then removed again, while the session that was
 * already stored (refresh, profile or e-mail updates) stays as it was.
 */
export async function setSignedIn(input: SignedInInput): Promise<void> {
  const previous = snapshot();
  const user = userSchema.parse(input.user);
  const security = input.security === undefined || input.security === null ? null : securitySchema.parse(input.security);
  const displayCache: DisplayCache = { user, security, checkedAt: input.checkedAt, expiresAt: input.expiresAt };
  const env = accountEnv();
  const nextSessionCheckAfter = env.now() + SESSION_CHECK_INTERVAL_MS;
  const alreadyStored = await storedTokenMatches(input.sessionToken);
  try {
    await setDesktopSessionToken(input.sessionToken);
    if (input.webLoginTicket) await saveWebLoginTicket(input.webLoginTicket);
    await env.localSet(PENDING_LOGIN_KEY, null);
    await env.localSet(DISPLAY_CACHE_KEY, displayCache);
    // The new session replaced the token that an earlier sign-out left behind.
    if (isSignOutPending()) await env.localSet(SIGN_OUT_PENDING_KEY, null);
    knownSessionToken = input.sessionToken;
    useAccountStore.setState({
      status: 'signedIn',
      user,
      security,
      pendingLogin: null,
      displayCache,
      checkedAt: input.checkedAt,
      expiresAt: input.expiresAt,
      nextSessionCheckAfter,
      ...NO_ERROR,
    });
  } catch (error) {
    restore(previous);
    if (alreadyStored) throw error;
    const cleared = await Promise.allSettled([clearDesktopSessionToken(), clearWebLoginTicket()]);
    const failure = cleared.find((result) => result.status === 'rejected');
    if (failure) throw new AggregateError([error, failure.reason], 'Account session rollback failed.', { cause: failure.reason });
    throw error;
  }
}

// The token of the session this page last saw: a sign-out can still end it
// on the server while the keyring cannot be read.
let knownSessionToken: string | null = null;

export function lastKnownSessionToken(): string | null {
  return knownSessionToken;
}

export interface SignedOutResult {
  /** False when the keyring could not drop the token: the sign-out is remembered in local.json and finished later. */
  keyringCleared: boolean;
  /** True when a newer action took over while the keyring was cleared: the local keys and the state were left to it. */
  superseded?: boolean;
}

async function clearKeyringEntries(): Promise<unknown[]> {
  const cleared = await Promise.allSettled([clearDesktopSessionToken(), clearWebLoginTicket()]);
  return cleared.flatMap((result) => (result.status === 'rejected' ? [result.reason] : []));
}

/**
 * Clears the secrets and the local keys and resets the store, even when
 * something fails. `isSuperseded` is asked after every wait: a sign-in
 * started meanwhile keeps its pending login and its state.
 */
export async function setSignedOut(isSuperseded: () => boolean = () => false): Promise<SignedOutResult> {
  knownSessionToken = null;
  const keyringFailures = await clearKeyringEntries();
  const gaveWay = { keyringCleared: keyringFailures.length === 0, superseded: true };
  const failures: unknown[] = [];
  const env = accountEnv();
  const local: Array<[string, unknown]> = [
    [PENDING_LOGIN_KEY, null],
    [DISPLAY_CACHE_KEY, null],
    // Without it the next start would sign in again with the token left in the keyring.
    [SIGN_OUT_PENDING_KEY, keyringFailures.length > 0 ? env.now() : null],
  ];
  for (const [key, value] of local) {
    if (isSuperseded()) return gaveWay;
    try {
      await env.localSet(key, value);
    } catch (error) {
      failures.push(error);
    }
  }
  if (isSuperseded()) return gaveWay;
  restore({ ...INITIAL_ACCOUNT_STATE });
  if (failures.length > 0) throw new AggregateError([...keyringFailures, ...failures], 'Account session clear failed.');
  return { keyringCleared: keyringFailures.length === 0 };
}

export function isSignOutPending(): boolean {
  const stored = accountEnv().localGet(SIGN_OUT_PENDING_KEY);
  return stored !== null && stored !== undefined;
}

/** The sign-out is finished: the keyring entries are gone. */
export async function clearSignOutPending(): Promise<void> {
  const failures = await clearKeyringEntries();
  if (failures.length > 0) throw new AggregateError(failures, 'Account session clear failed.');
  await accountEnv().localSet(SIGN_OUT_PENDING_KEY, null);
}

export function selectAccountDisplayUser(state: AccountStateData): AccountUser | null {
  if (state.status === 'signedIn') return state.user;
  if (state.status === 'checking') return state.displayCache?.user ?? null;
  return null;
}

export function selectAccountDisplaySecurity(state: AccountStateData): AccountSecurity | null {
  if (state.status === 'signedIn') return state.security;
  if (state.status === 'checking') return state.security ?? state.displayCache?.security ?? null;
  return null;
}

let hydrated = false;
let releaseHydration: () => void = () => undefined;
let hydration = new Promise<void>((resolve) => (releaseHydration = resolve));

export function markAccountStoreHydrated(): void {
  hydrated = true;
  releaseHydration();
}

export function waitForAccountStoreHydration(): Promise<void> {
  return hydration;
}

export function isAccountStoreHydrated(): boolean {
  return hydrated;
}

async function dropStored(key: string, stored: unknown): Promise<void> {
  if (stored !== null && stored !== undefined) await accountEnv().localSet(key, null);
}

/** Reads the pending sign-in and the display cache from local.json once, at start. */
export async function hydrateAccountStoreFromLocal(): Promise<void> {
  try {
    const env = accountEnv();
    const now = env.now();
    const storedPending = env.localGet(PENDING_LOGIN_KEY);
    const pending = pendingLoginSchema.safeParse(storedPending);
    if (pending.success && pending.data.expiresAt > now) {
      useAccountStore.setState({ status: 'pending', pendingLogin: pending.data, ...NO_ERROR });
    } else {
      await dropStored(PENDING_LOGIN_KEY, storedPending);
    }
    const storedCache = env.localGet(DISPLAY_CACHE_KEY);
    const cache = displayCacheSchema.safeParse(storedCache);
    if (cache.success && (cache.data.expiresAt === null || Date.parse(cache.data.expiresAt) > now)) {
      useAccountStore.setState({ displayCache: cache.data, security: cache.data.security ?? null });
    } else {
      await dropStored(DISPLAY_CACHE_KEY, storedCache);
    }
  } finally {
    markAccountStoreHydrated();
  }
}

export function resetAccountStoreForTests(): void {
  restore({ ...INITIAL_ACCOUNT_STATE });
  knownSessionToken = null;
  hydrated = false;
  hydration = new Promise<void>((resolve) => (releaseHydration = resolve));
}
