// The account page's requests: display name, password, verification
// e-mail and account deletion. None of them sets the store's error or shows
// a toast; each answers its failure as a result.
import { createAccountApiClient } from '../client';
import { accountEnv, type Translate } from '../env';
import { getDesktopSessionToken } from '../secure-store';
import { setSignedIn, useAccountStore } from '../store';
import { emailResendErrorMessage, passwordChangeErrorMessage } from './error-messages';
import { currentGeneration, superseded, track } from './flight';
import { SKIPPED, details, tr, type AccountActionResult } from './reporting';
import { signOutLocally } from './session';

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
      const start = currentGeneration();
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
