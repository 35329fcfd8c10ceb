// The title bar of the main window and the page error screen. Close hides the
// window; Escape hides every window but the main one.
import { useEffect, useState, type ReactNode } from 'react';
import { hideWindow, thisWindowLabel } from '../bridge/window';
import { WindowHeaderShell } from './WindowHeaderShell';

export interface TitleBarProps {
  title?: ReactNode;
  showMinimize?: boolean;
  showMaximize?: boolean;
  showClose?: boolean;
  leftActions?: ReactNode;
  rightActions?: ReactNode;
  onDoubleClick?: () => void;
}

function hideThisWindow() {
  return hideWindow().catch((error: unknown) => console.error('[title-bar] hide failed', error));
}

export function TitleBar({
  title,
  showMinimize = true,
  showMaximize = true,
  showClose = true,
  leftActions,
  rightActions,
  onDoubleClick,
}: TitleBarProps) {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    if (!showClose || thisWindowLabel() === 'main') return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) void hideThisWindow();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [showClose]);

  return (
    <WindowHeaderShell
      className={showMaximize && maximized ? 'vl-title-bar vl-title-bar--square' : 'vl-title-bar'}
      showMinimize={showMinimize}
      showMaximize={showMaximize}
      showClose={showClose}
      onClose={hideThisWindow}
      onDoubleClick={onDoubleClick}
      onMaximizedChange={setMaximized}
      left={
        <>
          {title !== undefined && <span className="vl-title-bar__title">{title}</span>}
          {leftActions}
        </>
      }
      right={rightActions}
    />
  );
}
