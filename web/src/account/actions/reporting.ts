// Action results, error diagnostics and the way a failure is reported
// (the store's error, an error toast and a failed result).
import { accountEnv, type Translate } from '../env';
import { AccountServiceError } from '../errors';
import { setError, type AccountErrorDiagnostics } from '../store';

export interface AccountActionResult {
  ok: boolean;
  status: 'signedIn' | 'signedOut' | 'pending' | 'skipped' | 'error';
  message?: string;
}


export const SKIPPED: AccountActionResult = { ok: true, status: 'skipped' };

/** The host's words for a keyring it cannot reach or use (the credential store commands). */
export function isKeyringUnavailable(error: unknown): boolean {
  if (error instanceof AggregateError) return error.errors.some(isKeyringUnavailable);
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return /Credential store (unavailable|error)|Secret Service/.test(text);
}

export function tr(t: Translate | undefined): Translate {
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


export const details = (error: unknown) => accountErrorDiagnostics(error).details ?? '';

export function report(t: Translate | undefined, key: string, code: string | null = null, diagnostics: AccountErrorDiagnostics | null = null): AccountActionResult {
  const message = tr(t)(key);
  setError(message, code, diagnostics);
  accountEnv().toastError(message, diagnostics ? { ...diagnostics } : undefined);
  return { ok: false, status: 'error', message };
}


export function showStoreError(t: Translate | undefined, key: string): void {
  const message = tr(t)(key);
  setError(message);
  accountEnv().toastError(message);
}
