// A button that asks first: a small panel with a title, an optional
// description, cancel and confirm; it closes once the confirm action succeeded.
import { useState, type ReactNode } from 'react';
import { AppButton } from '../shell/components/AppButton';
import { useAppTranslation } from '../shell/i18n';

export interface ConfirmPopoverProps {
  title: ReactNode;
  description?: ReactNode;
  cancelLabel?: string;
  confirmLabel?: string;
  destructive?: boolean;
  disabled?: boolean;
  onConfirm: () => Promise<void> | void;
  children: (open: () => void) => ReactNode;
}

export function ConfirmPopover({ title, description, cancelLabel, confirmLabel, destructive, disabled, onConfirm, children }: ConfirmPopoverProps) {
  const { t } = useAppTranslation();
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState(false);
  if (disabled) return <>{children(() => undefined)}</>;
  const confirm = async () => {
    setRunning(true);
    try {
      await onConfirm();
      setOpen(false);
    } catch {
      // The action reports its own failure; the panel stays open.
    } finally {
      setRunning(false);
    }
  };
  return (
    <span className="vl-popover-anchor" style={{ position: 'relative', display: 'inline-flex' }}>
      {children(() => setOpen(true))}
      {open ? (
        <div role="dialog" aria-label={typeof title === 'string' ? title : undefined} className="vl-popover">
          <div className="vl-popover__title">{title}</div>
          {description ? <div className="vl-popover__description">{description}</div> : null}
          <div className="vl-popover__actions">
            <AppButton variant="secondary" disabled={running} onClick={() => setOpen(false)}>
              {cancelLabel ?? t('common.action.cancel')}
            </AppButton>
            <AppButton variant={destructive ? 'destructive' : 'default'} disabled={running} onClick={() => void confirm()}>
              {confirmLabel ?? t('common.action.confirm')}
            </AppButton>
          </div>
        </div>
      ) : null}
    </span>
  );
}
