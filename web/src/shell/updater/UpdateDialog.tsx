// The update dialog: an offer, a required or blocked update, and the
// download progress of an installation.
import { ArrowRight, Loader2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { AppButton } from '../components';
import { useAppTranslation } from '../i18n';
import { toast } from '../notify';
import { localizedPolicyText } from './policy';
import { progressPercent, progressSizes } from './progress';
import {
  decisionLevel,
  installAttemptOf,
  isOrdinaryOffer,
  releaseNotesFor,
  type InstallAttempt,
  type InstallProgress,
  type UpdateDecision,
  type UpdateInfo,
  type Updater,
} from './update-policy';

export interface UpdateDialogProps {
  updater: Updater;
  checkTrigger: number;
  seededDecision: { trigger: number; decision: UpdateDecision } | null;
  onResult: (decision: UpdateDecision) => void;
  onOpenChange: (open: boolean) => void;
  currentVersion: string;
  /** Opens an outside address (manual download page, changelog). */
  openUrl: (url: string) => Promise<void>;
  changelogUrl: () => string;
  /** The download page, for a block that names no manual address. */
  downloadPageUrl: string;
}

function offeredUpdate(decision: UpdateDecision): UpdateInfo | null {
  return decision.status === 'available' || decision.status === 'required' || decision.status === 'skipped' ? decision.update : null;
}

export function UpdateDialog({ updater, checkTrigger, seededDecision, onResult, onOpenChange, currentVersion, openUrl, changelogUrl, downloadPageUrl }: UpdateDialogProps) {
  const { t, i18n } = useAppTranslation();
  const [decision, setDecision] = useState<UpdateDecision | null>(null);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [open, setOpenState] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const [failedAttempt, setFailedAttempt] = useState<InstallAttempt | null>(null);
  const installing = useRef(false);
  const triggerRef = useRef(checkTrigger);
  triggerRef.current = checkTrigger;

  const setOpen = (next: boolean) => {
    setOpenState(next);
    onOpenChange(next);
  };

  useEffect(() => {
    if (!seededDecision) return;
    setFailedAttempt(null);
    setDecision(seededDecision.decision);
    setUpdate(offeredUpdate(seededDecision.decision));
    setOpen(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [seededDecision?.trigger]);

  useEffect(() => {
    if (checkTrigger < 0) return;
    const trigger = checkTrigger;
    updater
      .checkForUpdates({ manual: true })
      .then((result) => {
        if (triggerRef.current !== trigger) return;
        const current = updater.isCurrentTrack(result);
        if (current) setUpdate(result.status === 'skipped' || result.status === 'available' || result.status === 'required' ? result.update : null);
        setFailedAttempt(null);
        if (current) {
          setDecision(result);
          if (result.status === 'available' || result.status === 'required' || result.status === 'blocked') setOpen(true);
        }
        onResult(result);
      })
      .catch((error: unknown) => {
        console.error('Failed to check for updates:', error);
        if (triggerRef.current === trigger) onResult({ status: 'error', error: String(error), degraded: false });
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [checkTrigger]);

  if (!open || !decision) return null;
  const required = decision.status === 'required';
  const blocked = decision.status === 'blocked';
  const closable = !downloading && !required;
  const policy = decision.status === 'available' || decision.status === 'required' || decision.status === 'blocked' ? decision.policy : undefined;
  const level = decisionLevel(decision);
  const title = downloading
    ? t('updater.downloading')
    : (localizedPolicyText(policy?.title, i18n.language) ??
      (blocked
        ? t('updater.blockedTitle')
        : level === 'security'
          ? t('updater.securityUpdateTitle')
          : level === 'important'
            ? t('updater.importantUpdateTitle')
            : t('updater.updateAvailable')));
  const message = localizedPolicyText(policy?.message, i18n.language) ?? (update ? releaseNotesFor(update, i18n.language) : undefined);

  const openAddress = (url: string | undefined, failure: string) => {
    if (!url) return;
    openUrl(url).catch((error: unknown) => {
      console.error(failure, error);
      toast.error(t('updater.openChangelogFailed'));
    });
  };

  const install = async () => {
    if (!update || installing.current) return;
    installing.current = true;
    setFailedAttempt(null);
    setDownloading(true);
    setProgress(null);
    try {
      await updater.installUpdate(update, setProgress);
      setOpen(false);
    } catch (error) {
      const attempt = installAttemptOf(error);
      setFailedAttempt(attempt);
      console.error('Failed to install update:', error);
      toast.error(t('updater.installFailed'), {
        description: t('updater.installFailedHint'),
        ...(attempt?.manualUrl
          ? { action: { label: t('updater.openDownloadPage'), onClick: () => openAddress(attempt.manualUrl, 'Failed to open manual updater URL:') } }
          : {}),
      });
    } finally {
      installing.current = false;
      setDownloading(false);
    }
  };

  const skip = async () => {
    if (!update) return;
    try {
      await updater.skipUpdateVersion(update.version);
      toast.success(t('updater.versionSkipped', { version: update.version }));
      setOpen(false);
    } catch (error) {
      console.error('Failed to skip update version:', error);
      toast.error(t('updater.skipFailed'));
    }
  };

  return (
    <div className="vl-dialog-overlay" data-no-drag onMouseDown={(event) => event.target === event.currentTarget && closable && setOpen(false)}>
      <div role="dialog" aria-modal="true" aria-label={title} className="vl-dialog vl-update-dialog">
        <h2 className="vl-dialog__title">{title}</h2>
        {downloading ? (
          <div className="vl-update-dialog__progress">
            <div className="vl-update-dialog__progress-head">
              <span>v{update?.version}</span>
              <span>{progressPercent(progress)}%</span>
            </div>
            <div className="vl-update-dialog__bar" role="progressbar" aria-valuenow={progressPercent(progress)} aria-valuemin={0} aria-valuemax={100}>
              <div style={{ width: `${progressPercent(progress)}%` }} />
            </div>
            <div className="vl-muted">{progressSizes(progress)}</div>
          </div>
        ) : (
          <div className="vl-update-dialog__body">
            <p className="vl-update-dialog__versions">
              <span>{currentVersion ? `v${currentVersion} Beta` : 'v…'}</span>
              {!blocked && update && (
                <>
                  <ArrowRight size={14} aria-hidden /> <span>v{update.version}</span>
                </>
              )}
            </p>
            {message && <p className="vl-update-dialog__notes">{message}</p>}
            <button type="button" className="vl-link-button" onClick={() => openAddress(changelogUrl(), 'Failed to open changelog:')}>
              {t('updater.fullChangelog')}
            </button>
            {failedAttempt && <p className="vl-update-dialog__hint">{t('updater.installFailedHint')}</p>}
          </div>
        )}
        {!downloading && (
          <div className="vl-dialog__actions">
            {!required && (
              <AppButton variant="ghost" onClick={() => setOpen(false)}>
                {t('updater.later')}
              </AppButton>
            )}
            {isOrdinaryOffer(decision) && (
              <AppButton variant="secondary" onClick={() => void skip()}>
                {t('updater.skipVersion')}
              </AppButton>
            )}
            {!blocked && failedAttempt?.manualUrl && (
              <AppButton variant="secondary" onClick={() => openAddress(failedAttempt.manualUrl, 'Failed to open manual updater URL:')}>
                {t('updater.openDownloadPage')}
              </AppButton>
            )}
            {blocked ? (
              <AppButton onClick={() => openAddress(decision.manualUrl ?? downloadPageUrl, 'Failed to open manual updater URL:')}>{t('updater.openDownloadPage')}</AppButton>
            ) : (
              <AppButton onClick={() => void install()}>{t('updater.installNow')}</AppButton>
            )}
          </div>
        )}
        {downloading && <Loader2 size={14} className="vl-spin" aria-hidden />}
      </div>
    </div>
  );
}
