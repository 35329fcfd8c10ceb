// Window control buttons. A press on them must not reach the window below
// once this one hides, so pointer events are off on the root while the
// action runs and come back at the next animation frame.
import { Maximize2, Minimize2, Minus, X } from 'lucide-react';
import { useState, type MouseEvent, type ReactNode } from 'react';
import { useAppTranslation } from '../i18n';
import { cn } from './cn';
import { ICON_BUTTON_PIXELS, type IconButtonSize } from './IconButton';
import { AppTooltip } from './tooltip';

export function runWithPointerEventsOff(action: () => unknown): void {
  (document.activeElement as HTMLElement | null)?.blur?.();
  const root = document.documentElement;
  root.style.pointerEvents = 'none';
  try {
    void Promise.resolve(action()).catch((error: unknown) => console.error('[window-controls] action failed', error));
  } finally {
    requestAnimationFrame(() => {
      root.style.pointerEvents = '';
    });
  }
}

export interface WindowControlButtonProps {
  tooltip: string;
  onClick: () => unknown;
  size?: IconButtonSize;
  danger?: boolean;
  tabIndex?: number;
  children: ReactNode;
}

export function WindowControlButton({ tooltip, onClick, size = 'lg', danger = false, tabIndex = -1, children }: WindowControlButtonProps) {
  const [tooltipClosed, setTooltipClosed] = useState(false);
  const handleClick = (event: MouseEvent<HTMLButtonElement>) => {
    event.currentTarget.blur();
    setTooltipClosed(true);
    runWithPointerEventsOff(onClick);
  };
  const pixels = ICON_BUTTON_PIXELS[size];
  return (
    <span onPointerLeave={() => setTooltipClosed(false)} className="vl-window-control-wrap">
      <AppTooltip content={tooltip} open={tooltipClosed ? false : undefined}>
        <button
          type="button"
          aria-label={tooltip}
          tabIndex={tabIndex}
          className={cn('vl-icon-button', `vl-icon-button--${size}`, 'vl-window-control', danger && 'vl-window-control--danger')}
          style={{ width: pixels.box, height: pixels.box }}
          onClick={handleClick}
        >
          {children}
        </button>
      </AppTooltip>
    </span>
  );
}

export function WindowCloseButton({ onClick, size = 'lg' }: { onClick: () => unknown; size?: IconButtonSize }) {
  const { t } = useAppTranslation();
  return (
    <WindowControlButton tooltip={t('common.action.close')} onClick={onClick} size={size} danger>
      <X size={ICON_BUTTON_PIXELS[size].icon} />
    </WindowControlButton>
  );
}

export type WindowControl = 'minimize' | 'maximize' | 'close';

export interface WindowControlsGroupProps {
  labels: { minimize: string; maximize: string; restore: string; close: string };
  maximized: boolean;
  controls: Partial<Record<WindowControl, boolean>>;
  size?: 'sm' | 'md';
  onAction: (control: WindowControl) => unknown;
}

/** The compact group of minimise, maximise/restore and close. */
export function WindowControlsGroup({ labels, maximized, controls, size = 'md', onAction }: WindowControlsGroupProps) {
  const iconSize = size === 'sm' ? 12 : 14;
  const maximizeLabel = maximized ? labels.restore : labels.maximize;
  const press = (control: WindowControl) => (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    if (control === 'close') runWithPointerEventsOff(() => onAction('close'));
    else void Promise.resolve(onAction(control)).catch((error: unknown) => console.error('[window-controls] action failed', error));
  };
  return (
    <div data-product-surface="window-controls" className={cn('vl-window-controls', `vl-window-controls--${size}`)}>
      {controls.minimize !== false && (
        <button type="button" tabIndex={-1} aria-label={labels.minimize} title={labels.minimize} onClick={press('minimize')}>
          <Minus size={iconSize} />
        </button>
      )}
      {controls.maximize !== false && (
        <button type="button" tabIndex={-1} aria-label={maximizeLabel} title={maximizeLabel} onClick={press('maximize')}>
          {maximized ? <Minimize2 size={iconSize} /> : <Maximize2 size={iconSize} />}
        </button>
      )}
      {controls.close !== false && (
        <button
          type="button"
          tabIndex={-1}
          aria-label={labels.close}
          title={labels.close}
          className="vl-window-controls__close"
          onClick={press('close')}
        >
          <X size={iconSize} />
        </button>
      )}
    </div>
  );
}
