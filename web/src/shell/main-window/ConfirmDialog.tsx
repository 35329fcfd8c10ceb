// A modal question with a confirm and a cancel button.
import { useEffect, useRef, type ReactNode } from 'react';
import { AppButton } from '../components';
import { useAppTranslation } from '../i18n';

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  confirmLabel?: string;
  destructive?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({ open, title, description, confirmLabel, destructive, onConfirm, onCancel }: ConfirmDialogProps) {
  const { t } = useAppTranslation();
  const confirmRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    confirmRef.current?.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      onCancel();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [open, onCancel]);

  if (!open) return null;
  return (
    <div className="vl-dialog-overlay" data-no-drag onMouseDown={(event) => event.target === event.currentTarget && onCancel()}>
      <div role="alertdialog" aria-modal="true" aria-label={typeof title === 'string' ? title : undefined} className="vl-dialog">
        <h2 className="vl-dialog__title">{title}</h2>
        {description && <div className="vl-dialog__description">{description}</div>}
        <div className="vl-dialog__actions">
          <AppButton variant="secondary" onClick={onCancel}>
            {t('common.action.cancel')}
          </AppButton>
          <AppButton ref={confirmRef} variant={destructive ? 'destructive' : 'default'} onClick={onConfirm}>
            {confirmLabel ?? t('common.action.confirm')}
          </AppButton>
        </div>
      </div>
    </div>
  );
}
