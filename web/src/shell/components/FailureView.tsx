// A failed service result: the translated message in the error colour, a
// copy-diagnostics button, and an optional action (open a link, retry, open
// the settings).
import { Copy } from 'lucide-react';
import { useAppTranslation } from '../i18n';
import { notifyUserError } from '../notify/notify-user-error';
import { copyText } from './clipboard';

export type FailureAction =
  | { type: 'open-url'; target: string; label: string }
  | { type: 'retry'; label: string }
  | { type: 'open-settings'; label: string };

export interface FailureViewProps {
  failure: { message: string; details?: string; action?: FailureAction };
  onRetry?: () => void;
  onOpenSettings?: () => void;
  /** Opens a link through the permission-checked opener of the failing extension. */
  onOpenUrl?: (target: string) => Promise<void>;
}

export function FailureView({ failure, onRetry, onOpenSettings, onOpenUrl }: FailureViewProps) {
  const { t } = useAppTranslation();
  const message = t(failure.message, { defaultValue: failure.message });
  const diagnostics = [message, failure.details].filter(Boolean).join('\n');
  const copy = () => copyText(diagnostics).catch(() => notifyUserError(t('common.feedback.copyFailed'), { dedupeKey: 'failure-view-copy' }));
  const act = () => {
    const action = failure.action;
    if (!action) return;
    if (action.type === 'retry') onRetry?.();
    else if (action.type === 'open-settings') onOpenSettings?.();
    else onOpenUrl?.(action.target).catch(() => notifyUserError(t('common.feedback.error'), { dedupeKey: 'failure-view-open-url' }));
  };
  return (
    <div className="vl-failure-view" role="alert">
      <span className="vl-failure-view__message" style={{ color: 'var(--error-color, #e5484d)' }}>
        {message}
      </span>
      {failure.details ? <pre className="vl-failure-view__details">{failure.details}</pre> : null}
      <button type="button" className="vl-link-button" aria-label={t('common.action.copy')} onClick={copy}>
        <Copy aria-hidden size={12} />
      </button>
      {failure.action ? (
        <button type="button" className="vl-link-button" onClick={act}>
          {failure.action.label}
        </button>
      ) : null}
    </div>
  );
}
