// The account page's model, built from the account store: what mode the page
// is in, which actions it offers and what the header and rows show.
import type { AccountSecurity, AccountUser } from '../schemas';
import { selectAccountDisplaySecurity, selectAccountDisplayUser, type AccountStateData } from '../store';

export const DELETION_CODE_LENGTH = 6;
export const ACCOUNT_DELETION_RECOVERY_WINDOW_DAYS = 14;

export type IdentityStatus = 'signed-out' | 'signed-in' | 'pending' | 'checking' | 'error';
export type PageMode = 'loading' | 'signed-out' | 'pending' | 'checking' | 'error' | 'ready';
export type PageActionId = 'signIn' | 'cancelLogin' | 'reopenLogin' | 'retry';

export interface AvailableActions {
  signIn?: true;
  cancelLogin?: true;
  reopenLogin?: true;
  retry?: true;
  signOut?: true;
  deleteAccount?: true;
  requestDeleteAccountVerification?: true;
  editProfile?: true;
  managePassword?: true;
  resendEmailVerification?: true;
}

export interface AccountPageModel {
  mode: PageMode;
  error: string | null;
  pageActions: PageActionId[];
  actions: AvailableActions;
  signOutAction: boolean;
  sections: Array<'settings' | 'danger'>;
  identity: {
    titleKey: string;
    subtitle: string;
    avatarUrl: string | null;
    avatarFallback: string;
    email: string;
    displayName: string;
  };
  settings: {
    displayName: string;
    email: string;
    emailVerification: AccountSecurity['emailVerification'];
    password: AccountSecurity['localPassword'];
  };
  danger: { recoveryWindowDays: number } | null;
}

const IDENTITY_STATUS: Record<AccountStateData['status'], IdentityStatus> = {
  signedOut: 'signed-out',
  signedIn: 'signed-in',
  pending: 'pending',
  checking: 'checking',
  error: 'error',
};

const TITLE_KEYS: Record<IdentityStatus, string> = {
  'signed-out': 'account.surface.identity.signedOut',
  'signed-in': 'account.surface.identity.signedIn',
  pending: 'account.surface.identity.pending',
  checking: 'account.surface.identity.checking',
  error: 'account.surface.identity.error',
};

export function initialLetter(...candidates: Array<string | null | undefined>): string {
  for (const candidate of candidates) {
    const text = candidate?.trim();
    if (text) return Array.from(text)[0].toUpperCase();
  }
  return '?';
}

export function buildAccountPageModel(state: AccountStateData): AccountPageModel {
  const status = IDENTITY_STATUS[state.status];
  const user: AccountUser | null = selectAccountDisplayUser(state);
  const security = selectAccountDisplaySecurity(state);
  const mode: PageMode = status === 'checking' && !user ? 'loading' : status === 'signed-in' ? 'ready' : status;
  const signedIn = status === 'signed-in';
  const email = user?.email ?? '';
  const displayName = user?.name?.trim() ? user.name : email;
  const emailVerification = security?.emailVerification ?? 'unknown';
  const password = security?.localPassword ?? 'unknown';

  const actions: AvailableActions = {};
  if (mode === 'signed-out' || mode === 'error') actions.signIn = true;
  if (mode === 'pending') {
    actions.cancelLogin = true;
    actions.reopenLogin = true;
  }
  if (mode === 'checking' || mode === 'error') actions.retry = true;
  if (signedIn) {
    actions.signOut = true;
    actions.deleteAccount = true;
    actions.requestDeleteAccountVerification = true;
    actions.editProfile = true;
    if (password === 'present') actions.managePassword = true;
    if (emailVerification === 'unverified' && security?.emailVerificationResend.available) actions.resendEmailVerification = true;
  }

  const pageActions: PageActionId[] =
    mode === 'signed-out' ? ['signIn'] : mode === 'pending' ? ['cancelLogin', 'reopenLogin'] : mode === 'error' ? ['retry', 'signIn'] : [];

  return {
    mode,
    error: state.error,
    pageActions: pageActions.filter((id) => actions[id]),
    actions,
    signOutAction: Boolean(actions.signOut),
    sections: actions.deleteAccount ? ['settings', 'danger'] : ['settings'],
    identity: {
      titleKey: TITLE_KEYS[status],
      subtitle: email,
      avatarUrl: user?.image ?? null,
      avatarFallback: initialLetter(displayName, email),
      email,
      displayName,
    },
    settings: { displayName, email, emailVerification, password },
    danger: actions.deleteAccount ? { recoveryWindowDays: ACCOUNT_DELETION_RECOVERY_WINDOW_DAYS } : null,
  };
}

/** Keeps only digits, at most six of them. */
export function normalizeDeletionCode(text: string): string {
  return text.replace(/\D/g, '').slice(0, DELETION_CODE_LENGTH);
}
