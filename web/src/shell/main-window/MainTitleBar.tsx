// The main window's title bar: brand at the left; account, language, theme
// and feedback at the right.
import { Languages, LoaderCircle, MessageSquare, Moon, Sun, UserRound } from 'lucide-react';
import { useState } from 'react';
import { TitleBar } from '../chrome';
import { IconButton } from '../components';
import { useAppTranslation } from '../i18n';
import { toast } from '../notify';
import { useTheme } from '../theme';
import { useMainWindowIntegrations, type AccountButtonState, type AccountStatus } from './integrations';
import { openLanguageSettings } from './navigation-store';
import { switchSection } from './shell-store';

function BrandMark() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden className="vl-brand-mark">
      <rect x="1" y="1" width="14" height="14" rx="4" fill="currentColor" opacity="0.9" />
      <path d="M4.5 5l3.5 6 3.5-6" fill="none" stroke="var(--vl-brand-ink, #fff)" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

function noAccount(): AccountStatus {
  return { signedIn: false };
}

const ACCOUNT_STATE_TEXT: Record<AccountButtonState, string> = {
  signedOut: 'account.titleBar.signedOut',
  pending: 'account.titleBar.pending',
  checking: 'account.titleBar.checking',
  error: 'account.titleBar.error',
  signedIn: 'account.titleBar.signedIn',
};

function initialOf(account: AccountStatus): string {
  const source = account.displayName?.trim() || account.email?.trim() || '';
  return source ? Array.from(source)[0].toUpperCase() : '?';
}

/** Spinner while a sign-in is pending or checked, else the user's picture (or initial), else a person. */
function AccountBadge({ account, state }: { account: AccountStatus; state: AccountButtonState }) {
  const [failedImage, setFailedImage] = useState<string | null>(null);
  if (state === 'pending' || state === 'checking') return <LoaderCircle size={14} className="vl-spin" aria-hidden />;
  const known = state === 'signedIn' && (account.userId || account.email || account.displayName);
  if (!known) return <UserRound size={14} aria-hidden />;
  if (account.image && failedImage !== account.image) {
    return (
      <img
        className="vl-account-button__avatar"
        src={account.image}
        alt=""
        referrerPolicy="no-referrer"
        onError={() => setFailedImage(account.image ?? null)}
      />
    );
  }
  return (
    <span className="vl-account-button__initial" aria-hidden>
      {initialOf(account)}
    </span>
  );
}

export function MainTitleBar() {
  const { t } = useAppTranslation();
  const { mode, setMode } = useTheme();
  const { openFeedbackDialog, useAccountStatus } = useMainWindowIntegrations();
  const account = (useAccountStatus ?? noAccount)();

  const toggleTheme = () =>
    setMode(mode === 'dark' ? 'light' : 'dark').catch((error: unknown) => {
      console.error('Failed to change theme:', error);
      toast.error(t('common.feedback.error'));
    });

  const accountState: AccountButtonState = account.status ?? (account.signedIn ? 'signedIn' : 'signedOut');
  const knownUser = Boolean(account.userId || account.email || account.displayName);
  // "Signed in" only with a known user; otherwise the button reads as the plain account entry.
  const accountLabel = t(ACCOUNT_STATE_TEXT[accountState === 'signedIn' && !knownUser ? 'signedOut' : accountState]);

  return (
    <TitleBar
      title={
        <span className="vl-brand">
          <BrandMark />
          {t('brandIdentity.displayName')}
        </span>
      }
      rightActions={
        <>
          <span className="vl-title-actions">
            <button
              type="button"
              className="vl-account-button"
              title={accountLabel}
              aria-label={accountLabel}
              data-state={accountState}
              data-signed-in={account.signedIn || undefined}
              data-highlighted={accountState === 'pending' || undefined}
              onClick={() => switchSection('account')}
            >
              <AccountBadge account={account} state={accountState} />
            </button>
          </span>
          <span className="vl-title-actions">
            <IconButton size="lg" title={t('mainPanel.titleBar.language')} onClick={openLanguageSettings}>
              <Languages size={16} />
            </IconButton>
            <IconButton size="lg" title={t('mainPanel.titleBar.theme')} onClick={() => void toggleTheme()}>
              {mode === 'dark' ? <Sun size={16} /> : <Moon size={16} />}
            </IconButton>
            <IconButton
              size="lg"
              title={t('feedback.entryLabel')}
              aria-label={t('feedback.entryLabel')}
              onClick={() => (openFeedbackDialog ? openFeedbackDialog('title-bar') : console.warn('[main] feedback dialog is not available'))}
            >
              <MessageSquare size={16} />
            </IconButton>
          </span>
        </>
      }
    />
  );
}
