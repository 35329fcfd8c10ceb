// The main window's intake of deep links and package files: sign-in callbacks
// go to the sign-in flow, extension install links and package files to the
// extensions page. Repeats are dropped, the window is brought forward, and a
// short diagnostic history (fingerprints only, never a state or a code) is kept.
import { currentWindow, deepLink, invoke, listen } from '../host';
import { requestNavigation, type ExtensionInstallRequest } from '../shell/main-window/navigation-store';
import { completeDesktopLogin, handleDesktopAuthError, type AccountActionResult } from './actions';
import { accountEnv } from './env';
import { textFingerprint, utf16Fingerprint } from './fingerprint';
import { useAccountStore, waitForAccountStoreHydration } from './store';

export type AuthRequest = { kind: 'callback'; code: string; state: string } | { kind: 'error'; error: string; state: string };
type UrlInstallRequest = Extract<ExtensionInstallRequest, { kind: 'url' }>;
type FileInstallRequest = Extract<ExtensionInstallRequest, { kind: 'file' }>;

export type IntakeSource = 'startup-current' | 'open-url';
type RecordSource = IntakeSource | 'auth-result' | 'auth-error' | 'extension-install' | 'ignored';

export interface DeepLinkRecord {
  id: number;
  recordedAt: number;
  source: RecordSource;
  urlCount: number | null;
  schemes: string[];
  authKind: 'callback' | 'error' | null;
  authStateFingerprint: string | null;
  authHasCode: boolean | null;
  authError: string | null;
  extensionInstallMatched: boolean;
  accountStatus: string;
  pendingStateFingerprint: string | null;
  pendingAgeMs: number | null;
  pendingExpiresInMs: number | null;
  resultOk: boolean | null;
  resultStatus: string | null;
  resultMessage: string | null;
  handlerError: string | null;
}

export const STARTUP_MARKER_PREFIX = 'velnor:deep-link:startup-current:v1:';
const REPEAT_LIMIT = 32;
const HISTORY_LIMIT = 20;
const KNOWN_AUTH_ERRORS = new Set(['access_denied', 'cancelled', 'state_mismatch', 'user_cancelled']);
const PACKAGE_EXTENSION = '.velnorext';

// ---- recognising ----

function parse(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

function pathOf(url: URL): string {
  const trimmed = url.pathname.replace(/\/+$/, '');
  return trimmed === '' ? '/' : trimmed;
}

const query = (url: URL, name: string) => (url.searchParams.get(name) ?? '').trim();

export function parseAuthUrl(text: string): AuthRequest | null {
  const url = parse(text);
  if (!url || url.protocol !== 'velnor:' || url.hostname !== 'auth') return null;
  const path = pathOf(url);
  if (path === '/callback') return { kind: 'callback', code: query(url, 'code'), state: query(url, 'state') };
  if (path === '/error') return { kind: 'error', error: query(url, 'error'), state: query(url, 'state') };
  return null;
}

export function parseInstallUrl(text: string): UrlInstallRequest | null {
  const url = parse(text);
  if (!url || url.protocol !== 'velnor:' || url.hostname !== 'extensions' || pathOf(url) !== '/install') return null;
  const target = query(url, 'url');
  return target ? { kind: 'url', url: target, source: 'deep-link' } : null;
}

export function findPackageFile(args: readonly unknown[]): FileInstallRequest | null {
  for (const arg of args) {
    if (typeof arg !== 'string') continue;
    const path = arg.trim();
    if (path.toLowerCase().endsWith(PACKAGE_EXTENSION)) return { kind: 'file', filePath: path, source: 'file-association' };
  }
  return null;
}

// ---- repeats, start-up marker and diagnostics ----

const handledKeys: string[] = [];
const history: DeepLinkRecord[] = [];
let nextId = 1;

function requestKey(request: AuthRequest): string {
  return request.kind === 'callback' ? `callback:${request.state}:${request.code}` : `error:${request.state}:${request.error}`;
}

/** True when the request was handled already; otherwise remembers it. */
function isRepeat(request: AuthRequest): boolean {
  const key = requestKey(request);
  if (handledKeys.includes(key)) return true;
  handledKeys.push(key);
  if (handledKeys.length > REPEAT_LIMIT) handledKeys.shift();
  return false;
}

function startupMarkerKey(urls: string[]): string {
  return STARTUP_MARKER_PREFIX + utf16Fingerprint(JSON.stringify(urls));
}

function sessionStore(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

function hasStartupMarker(urls: string[]): boolean {
  try {
    return sessionStore()?.getItem(startupMarkerKey(urls)) === '1';
  } catch {
    return false;
  }
}

function setStartupMarker(urls: string[]): void {
  try {
    sessionStore()?.setItem(startupMarkerKey(urls), '1');
  } catch {
    // A missing session storage only means a reload may see the links again.
  }
}

function schemesOf(urls: string[]): string[] {
  const schemes = new Set<string>();
  for (const text of urls) {
    const url = parse(text);
    schemes.add(url ? url.protocol.replace(/:$/, '') || 'none' : 'invalid');
  }
  return [...schemes].sort();
}

function authErrorText(error: string): string | null {
  if (!error) return null;
  return KNOWN_AUTH_ERRORS.has(error) ? error : `custom:${textFingerprint(error)}`;
}

interface RecordInput {
  source: RecordSource;
  urls?: string[];
  auth?: AuthRequest | null;
  extensionInstallMatched?: boolean;
  result?: AccountActionResult | null;
  handlerError?: unknown;
}

function describeFailure(error: unknown): string {
  return error instanceof Error ? `${error.name}: ${error.message}` : `Error: ${String(error)}`;
}

function record(input: RecordInput): void {
  const now = accountEnv().now();
  const account = useAccountStore.getState();
  const pending = account.pendingLogin;
  const auth = input.auth ?? null;
  const entry: DeepLinkRecord = {
    id: nextId++,
    recordedAt: now,
    source: input.source,
    urlCount: input.urls ? input.urls.length : null,
    schemes: input.urls ? schemesOf(input.urls) : [],
    authKind: auth?.kind ?? null,
    authStateFingerprint: auth ? textFingerprint(auth.state) : null,
    authHasCode: auth?.kind === 'callback' ? auth.code !== '' : null,
    authError: auth?.kind === 'error' ? authErrorText(auth.error) : null,
    extensionInstallMatched: input.extensionInstallMatched ?? false,
    accountStatus: account.status,
    pendingStateFingerprint: pending ? textFingerprint(pending.state) : null,
    pendingAgeMs: pending ? now - pending.createdAt : null,
    pendingExpiresInMs: pending ? pending.expiresAt - now : null,
    resultOk: input.result ? input.result.ok : null,
    resultStatus: input.result ? input.result.status : null,
    resultMessage: input.result?.message ?? null,
    handlerError: input.handlerError === undefined ? null : describeFailure(input.handlerError),
  };
  history.unshift(entry);
  history.length = Math.min(history.length, HISTORY_LIMIT);
  const value = (v: unknown) => (v === null || v === undefined || v === '' ? '-' : String(v));
  let line =
    `[deep-link] ${entry.source} urls=${value(entry.urlCount)} schemes=${value(entry.schemes.join(','))}` +
    ` auth=${value(entry.authKind)} auth_state=${value(entry.authStateFingerprint)}` +
    ` pending_state=${value(entry.pendingStateFingerprint)} account=${value(entry.accountStatus)}` +
    ` result=${value(entry.resultStatus)} ok=${value(entry.resultOk)}`;
  if (entry.handlerError) line += ` handler_error=${entry.handlerError}`;
  console.debug(line);
}

export function getDeepLinkDiagnostics(): { lastUpdatedAt: number | null; events: DeepLinkRecord[] } {
  return { lastUpdatedAt: history[0]?.recordedAt ?? null, events: history.map((entry) => ({ ...entry, schemes: [...entry.schemes] })) };
}

// ---- handling ----

/** Shows the main window, puts it back in the taskbar and focuses it; failures are ignored. */
async function bringMainWindowForward(): Promise<void> {
  const window = currentWindow();
  for (const step of [() => window.show(), () => window.setSkipTaskbar(false), () => window.setFocus()]) {
    try {
      await step();
    } catch {
      // Each step is best effort.
    }
  }
}

type NotifyUserError = (message: string, options: { dedupeKey: string }) => unknown;
let notifyUserError: NotifyUserError = (message) => accountEnv().toastError(message);

/** The shell's user-error notice, provided at start. */
export function provideIntakeNotifier(notify: NotifyUserError): void {
  notifyUserError = notify;
}

async function runAuthHandler(request: AuthRequest, source: IntakeSource, urls: string[]): Promise<void> {
  void bringMainWindowForward();
  try {
    const result =
      request.kind === 'callback'
        ? await completeDesktopLogin({ code: request.code, state: request.state })
        : await handleDesktopAuthError({ error: request.error, state: request.state });
    record({ source: 'auth-result', auth: request, result });
    if (result.status === 'signedIn') requestNavigation('account');
    if (source === 'startup-current') setStartupMarker(urls);
  } catch (error) {
    record({ source: 'auth-error', auth: request, handlerError: error });
    console.error('[deep-link] auth handler failed:', error);
    try {
      await notifyUserError(accountEnv().translate('account.errors.desktopAuthFailed'), { dedupeKey: 'deep-link-auth-handler-failed' });
    } catch (notifyError) {
      console.error('[deep-link] auth failure notification failed:', notifyError);
    }
  }
}

/** Handles one list of URLs from `source`; the sign-in handler runs without holding up the caller. */
export async function handleUrlList(urls: string[], source: IntakeSource): Promise<{ handler: Promise<void> | null }> {
  await waitForAccountStoreHydration();
  if (source === 'startup-current' && urls.length > 0 && hasStartupMarker(urls)) return { handler: null };
  let auth: AuthRequest | null = null;
  for (const url of urls) {
    auth = parseAuthUrl(url);
    if (auth) break;
  }
  if (auth) {
    if (isRepeat(auth)) return { handler: null };
    record({ source, urls, auth });
    return { handler: runAuthHandler(auth, source, urls) };
  }
  let install: UrlInstallRequest | null = null;
  for (const url of urls) {
    install = parseInstallUrl(url);
    if (install) break;
  }
  if (!install) {
    record({ source, urls });
    record({ source: 'ignored', urls });
    return { handler: null };
  }
  record({ source, urls, extensionInstallMatched: true });
  record({ source: 'extension-install', urls, extensionInstallMatched: true });
  void bringMainWindowForward();
  requestNavigation('extensions', null, { extensionInstallRequest: install });
  if (source === 'startup-current') setStartupMarker(urls);
  return { handler: null };
}

export function handlePackageFiles(args: readonly unknown[]): void {
  const request = findPackageFile(args);
  if (!request) return;
  void bringMainWindowForward();
  requestNavigation('extensions', null, { extensionInstallRequest: request });
}

async function takePendingInstallFiles(): Promise<string[]> {
  try {
    const files = await invoke<unknown>('extension_take_pending_install_files');
    return Array.isArray(files) ? files.filter((f): f is string => typeof f === 'string') : [];
  } catch {
    return [];
  }
}

function stringList(payload: unknown): string[] {
  return Array.isArray(payload) ? payload.filter((item): item is string => typeof item === 'string') : [];
}

/** Starts every intake source of the main window; called once after the first render. */
export async function initDeepLinks(): Promise<void> {
  const startup = deepLink.getCurrent().catch(() => null);
  const pendingFiles = takePendingInstallFiles();
  try {
    await deepLink.onOpenUrl((urls) => void handleUrlList(urls, 'open-url'));
  } catch (error) {
    console.warn('[deep-link]', error);
  }
  try {
    await listen<unknown>('deep-link:single-instance-urls', (event) => void handleUrlList(stringList(event.payload), 'open-url'));
  } catch (error) {
    console.error('[deep-link] single-instance-urls listener registration failed:', error);
  }
  try {
    await listen<unknown>('extension:open-install-files', (event) => {
      void takePendingInstallFiles();
      handlePackageFiles(stringList(event.payload));
    });
  } catch (error) {
    console.error('[extension-install] file-open listener registration failed:', error);
  }
  const [urls, files] = await Promise.all([startup, pendingFiles]);
  if (urls && urls.length > 0) await handleUrlList(urls, 'startup-current');
  if (files.length > 0) handlePackageFiles(files);
}

export function resetDeepLinkIntakeForTests(): void {
  handledKeys.length = 0;
  history.length = 0;
  nextId = 1;
}
