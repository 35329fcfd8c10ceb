// The account section of the main window: reads the account store, builds the
// page model and hands the account actions to the surface as callbacks.
import { useEffect, useMemo } from 'react';
import type { ReactNode } from 'react';
import { useAppTranslation } from '../../shell/i18n';
import { ErrorDiagnosticsNotice } from '../../shell/notify';
import type { SectionPageProps } from '../../shell/main-window/integrations';
import {
  cancelDesktopLogin,
  refreshDesktopSession,
  reopenDesktopLogin,
  signOutAccount,
  startDesktopLogin,
  submitAccountDeletion,
  submitDeletionVerificationRequest,
  submitEmailVerificationResend,
  submitPasswordChange,
  submitProfileUpdate,
  type AccountActionResult,
} from '../actions';
import { resolveAccountServiceConfig } from '../config';
import { useAccountStore } from '../store';
import { AccountSurface, type AccountCallbacks, type CallbackResult } from './AccountSurface';
import { buildAccountPageModel } from './page-model';
import './account.css';

function fromResult(result: AccountActionResult | void, fallback: string): CallbackResult {
  if (!result) return { ok: true };
  return result.ok ? { ok: true } : { ok: false, message: result.message ?? fallback };
}

/** An action that answers nothing reports a failure through the store's error. */
async function storeReported(run: () => Promise<void>): Promise<CallbackResult> {
  await run();
  const state = useAccountStore.getState();
  return state.status === 'error' && state.error ? { ok: false, message: state.error } : { ok: true };
}

/** The configuration message of a build made without the account service's origins, or null. */
function configurationProblem(): string | null {
  try {
    resolveAccountServiceConfig();
    return null;
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

export function AccountPage(_props: Partial<SectionPageProps>) {
  const { t, i18n } = useAppTranslation();
  const state = useAccountStore();
  const model = useMemo(() => buildAccountPageModel(state), [state]);

  useEffect(() => {
    // Opening the section confirms a signed-in session (unless it was just checked).
    if (useAccountStore.getState().status === 'signedIn') void refreshDesktopSession({});
  }, []);

  const render = (key: string, params?: Record<string, unknown>): ReactNode => {
    let text = i18n.exists(key) ? t(key, params) : key;
    for (const [name, value] of Object.entries(params ?? {})) text = text.split(`{${name}}`).join(String(value));
    if (model.mode === 'error' && key === state.error && state.errorDiagnostics) {
      return <ErrorDiagnosticsNotice message={text} {...state.errorDiagnostics} />;
    }
    return text;
  };

  const fallback = t('account.surface.page.error.description');
  const callbacks: AccountCallbacks = {
    signIn: () => storeReported(() => startDesktopLogin()),
    reopenLogin: () => storeReported(() => reopenDesktopLogin()),
    cancelLogin: () => storeReported(() => cancelDesktopLogin()),
    retry: async () => fromResult(await refreshDesktopSession({ force: true }), fallback),
    signOut: async () => fromResult(await signOutAccount(), fallback),
    editProfile: async (displayName) => fromResult(await submitProfileUpdate({ displayName }), fallback),
    managePassword: async (currentPassword, newPassword) => fromResult(await submitPasswordChange({ currentPassword, newPassword }), fallback),
    resendEmailVerification: async () => fromResult(await submitEmailVerificationResend(), fallback),
    requestDeleteAccountVerification: async () => fromResult(await submitDeletionVerificationRequest(), fallback),
    deleteAccount: async (verificationCode) => fromResult(await submitAccountDeletion({ verificationCode }), fallback),
  };

  return <AccountSurface model={model} render={render} callbacks={callbacks} notice={configurationProblem()} />;
}
