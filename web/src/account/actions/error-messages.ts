// The messages of a failed password change or verification e-mail resend,
// chosen from the normalised error.
import type { Translate } from '../env';
import { AccountServiceError, type NormalizedAccountApiError } from '../errors';
import { tr } from './reporting';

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
