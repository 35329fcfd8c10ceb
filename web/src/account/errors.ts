// The account area's error types and the normalised view of a failed reply.
import { DESKTOP_AUTH_ERROR_CODES, errorBodySchema, type DesktopAuthErrorCode } from './schemas';

export type NormalizedKind =
  | 'rate-limited'
  | 'unauthenticated'
  | 'forbidden'
  | 'not-found'
  | 'conflict'
  | 'validation'
  | 'server'
  | 'unknown'
  | 'network';

export interface NormalizedAccountApiError {
  code?: string;
  details?: unknown;
  kind: NormalizedKind;
  message?: string;
  resendAfter?: string;
  retryAfterSeconds?: number;
  status?: number;
}

export type AccountApiReason = 'network' | 'validation' | 'api';

/** Raised inside the client; turned into AccountServiceError at its edge. */
export class AccountApiError extends Error {
  override name = 'AccountApiError';
  constructor(
    readonly reason: AccountApiReason,
    readonly normalized: NormalizedAccountApiError,
    message: string,
    readonly cause?: unknown,
  ) {
    super(message);
  }
}

export type AccountServiceErrorKind = 'configuration' | 'network' | 'validation' | 'api';

export interface AccountServiceErrorInit {
  status?: number;
  apiCode?: string;
  normalizedApiError?: NormalizedAccountApiError;
  cause?: unknown;
}

/** What every operation of the account client raises to its callers. */
export class AccountServiceError extends Error {
  override name = 'AccountServiceError';
  readonly status?: number;
  readonly apiCode?: string;
  readonly desktopAuthCode?: DesktopAuthErrorCode;
  readonly normalizedApiError?: NormalizedAccountApiError;
  override readonly cause?: unknown;

  constructor(
    readonly kind: AccountServiceErrorKind,
    message: string,
    init: AccountServiceErrorInit = {},
  ) {
    super(message);
    this.status = init.status;
    this.apiCode = init.apiCode;
    this.normalizedApiError = init.normalizedApiError;
    this.cause = init.cause;
    // Desktop sign-in codes are matched exactly.
    if (init.apiCode && (DESKTOP_AUTH_ERROR_CODES as readonly string[]).includes(init.apiCode)) {
      this.desktopAuthCode = init.apiCode as DesktopAuthErrorCode;
    }
  }
}

function normalizedKind(status: number | undefined, code: string | undefined): NormalizedKind {
  const c = code?.toLowerCase();
  const is = (...codes: string[]) => c !== undefined && codes.includes(c);
  if (status === 429 || is('rate_limited')) return 'rate-limited';
  if (status === 401 || is('unauthenticated', 'session_not_found')) return 'unauthenticated';
  if (status === 403) return 'forbidden';
  if (status === 404) return 'not-found';
  if (status === 409) return 'conflict';
  if (status === 400 || status === 422 || is('bad_request', 'invalid_input', 'invalid_code', 'disabled', 'invalid_template')) {
    return 'validation';
  }
  if ((status !== undefined && status >= 500) || is('internal_error')) return 'server';
  return 'unknown';
}

/** Whole seconds from the retry-after header, else from the body's resendAfter. */
export function retryAfterSeconds(headers: Headers | undefined, resendAfter: string | undefined, now = Date.now()): number | undefined {
  const header = headers?.get('retry-after')?.trim();
  if (header) {
    if (/^[-+]?\d+(\.\d+)?$/.test(header)) return Math.max(0, Math.ceil(Number(header)));
    const date = Date.parse(header);
    if (!Number.isNaN(date)) return Math.max(0, Math.ceil((date - now) / 1000));
  }
  if (resendAfter) {
    const date = Date.parse(resendAfter);
    if (!Number.isNaN(date)) return Math.max(0, Math.ceil((date - now) / 1000));
  }
  return undefined;
}

export function normalizeAccountApiError(input: { body?: unknown; headers?: Headers; status?: number; now?: number }): NormalizedAccountApiError {
  const parsed = errorBodySchema.safeParse(input.body);
  const error = parsed.success ? parsed.data.error : undefined;
  const normalized: NormalizedAccountApiError = { kind: normalizedKind(input.status, error?.code) };
  if (error?.code !== undefined) normalized.code = error.code;
  if (error?.details !== undefined) normalized.details = error.details;
  if (error?.message !== undefined) normalized.message = error.message;
  if (error?.resendAfter !== undefined) normalized.resendAfter = error.resendAfter;
  const retry = retryAfterSeconds(input.headers, error?.resendAfter, input.now);
  if (retry !== undefined) normalized.retryAfterSeconds = retry;
  if (input.status !== undefined) normalized.status = input.status;
  return normalized;
}

/** An AccountApiError as the AccountServiceError callers see; others pass unchanged. */
export function toAccountServiceError(error: unknown): unknown {
  if (!(error instanceof AccountApiError)) return error;
  const n = error.normalized;
  return new AccountServiceError(error.reason, n.message ?? error.message, {
    status: n.status,
    apiCode: n.code,
    normalizedApiError: n,
    cause: error.cause ?? error,
  });
}

export function configurationError(message: string): AccountServiceError {
  return new AccountServiceError('configuration', message);
}
