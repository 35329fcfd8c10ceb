// The main window's title bar: brand at the left; account, language, theme
// and feedback at the right.
import { Languages, MessageSquare, Moon, Sun, UserRound } from 'lucide-react';
import { TitleBar } from '../chrome';
import { IconButton } from '../components';
import { useAppTranslation } from '../i18n';
import { toast } from '../notify';
import { useTheme } from '../theme';
import { useMainWindowIntegrations } from './integrations';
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

function noAccount() {
  return { signedIn: false as boolean, displayName: undefined as string | undefined };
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

  const accountLabel = account.signedIn ? (account.displayName ?? t('mainPanel.titleBar.account')) : t('mainPanel.titleBar.signIn');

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
            <button type="button" className="vl-account-button" data-signed-in={account.signedIn || undefined} onClick={() => switchSection('account')}>
              <UserRound size={14} aria-hidden />
              <span>{accountLabel}</span>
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
