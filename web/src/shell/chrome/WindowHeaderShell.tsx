// The bare window header: drag area, double-click to maximise, and the
// window controls. Close hides the window unless the caller says otherwise.
import { Maximize2, Minimize2, Minus } from 'lucide-react';
import type { MouseEvent, ReactNode } from 'react';
import { hideWindow, minimizeWindow } from '../bridge/window';
import { cn } from '../components/cn';
import { ICON_BUTTON_PIXELS } from '../components/IconButton';
import { WindowCloseButton, WindowControlButton, WindowControlsGroup, type WindowControl } from '../components/window-controls';
import { useAppTranslation } from '../i18n';
import { isInteractiveTarget, useWindowDragStart } from './drag';
import { useMaximizedState } from './maximized';

export type ControlsSize = 'sm' | 'md' | 'lg' | 'xl';

export interface WindowHeaderShellProps {
  left?: ReactNode;
  right?: ReactNode;
  showMinimize?: boolean;
  showMaximize?: boolean;
  showClose?: boolean;
  controlsSize?: ControlsSize;
  onClose?: () => unknown;
  onDoubleClick?: () => void;
  onMaximizedChange?: (maximized: boolean) => void;
  className?: string;
}

function logFailure(action: string) {
  return (error: unknown) => console.error(`[window-header] ${action} failed`, error);
}

export function WindowHeaderShell({
  left,
  right,
  showMinimize = true,
  showMaximize = true,
  showClose = true,
  controlsSize = 'xl',
  onClose,
  onDoubleClick,
  onMaximizedChange,
  className,
}: WindowHeaderShellProps) {
  const { t } = useAppTranslation();
  const startDrag = useWindowDragStart();
  const { maximized, toggle } = useMaximizedState(showMaximize, onMaximizedChange);
  const close = () => (onClose ? onClose() : hideWindow());
  const minimize = () => minimizeWindow().catch(logFailure('minimize'));

  const handleDoubleClick = (event: MouseEvent) => {
    if (isInteractiveTarget(event.target)) return;
    if (onDoubleClick) onDoubleClick();
    else if (showMaximize) void toggle();
  };

  const anyControl = showMinimize || showMaximize || showClose;
  const labels = {
    minimize: t('window.minimize'),
    maximize: t('window.maximize'),
    restore: t('window.restore'),
    close: t('common.action.close'),
  };

  const compactAction = (control: WindowControl) => {
    if (control === 'minimize') return minimize();
    if (control === 'maximize') return toggle();
    return close();
  };

  const iconSize = controlsSize === 'sm' || controlsSize === 'md' ? 16 : ICON_BUTTON_PIXELS[controlsSize].icon;
  const controls =
    controlsSize === 'sm' || controlsSize === 'md' ? (
      <WindowControlsGroup
        labels={labels}
        maximized={maximized}
        size={controlsSize}
        controls={{ minimize: showMinimize, maximize: showMaximize, close: showClose }}
        onAction={compactAction}
      />
    ) : (
      <div className="vl-window-buttons">
        {showMinimize && (
          <WindowControlButton tooltip={labels.minimize} onClick={minimize} size={controlsSize}>
            <Minus size={iconSize} />
          </WindowControlButton>
        )}
        {showMaximize && (
          <WindowControlButton tooltip={maximized ? labels.restore : labels.maximize} onClick={toggle} size={controlsSize}>
            {maximized ? <Minimize2 size={iconSize} /> : <Maximize2 size={iconSize} />}
          </WindowControlButton>
        )}
        {showClose && <WindowCloseButton onClick={close} size={controlsSize} />}
      </div>
    );

  return (
    <div
      data-slot="window-header-shell"
      data-maximized={maximized || undefined}
      className={cn('vl-window-header', maximized && 'vl-window-header--maximized', className)}
      onMouseDown={startDrag}
      onDoubleClick={handleDoubleClick}
    >
      <div className="vl-window-header__left">{left}</div>
      <div className="vl-window-header__right">
        {right}
        {right && anyControl && <span className="vl-window-header__divider" aria-hidden />}
        {anyControl && controls}
      </div>
    </div>
  );
}
