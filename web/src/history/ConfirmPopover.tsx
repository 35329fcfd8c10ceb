// A button that asks first: a small panel with a title, an optional
// description, cancel and confirm; it closes once the confirm action succeeded.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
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

/** The left edge of the nearest box that clips the element (its scrolling or hiding parent), else the window's. */
function clippingLeft(element: HTMLElement): number {
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    const style = getComputedStyle(parent);
    if (/(auto|scroll|hidden|clip)/.test(`${style.overflowX} ${style.overflow}`)) return parent.getBoundingClientRect().left;
  }
  return 0;
}

export function ConfirmPopover({ title, description, cancelLabel, confirmLabel, destructive, disabled, onConfirm, children }: ConfirmPopoverProps) {
  const { t } = useAppTranslation();
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const panel = useRef<HTMLDivElement>(null);
  const [opensRight, setOpensRight] = useState(false);
  // The panel hangs to the left of its button; next to a left edge it would be cut off, so it opens to the right there.
  useLayoutEffect(() => {
    if (!open || !panel.current) return;
    setOpensRight(panel.current.getBoundingClientRect().left < clippingLeft(panel.current));
  }, [open]);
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
        <div
          ref={panel}
          role="dialog"
          aria-label={typeof title === 'string' ? title : undefined}
          className="vl-popover"
          style={opensRight ? { left: 0, right: 'auto' } : undefined}
        >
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
