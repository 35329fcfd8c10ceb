// The tree every page renders, from outside in: tooltip provider, the mount
// flag (its first effect ends the fatal overlay's watch), suspense, icon
// provider, the page error screen, then the page with the highlight overlay.
// In the main bundle the page sits inside AppWrapper (the main window's start
// effects).
import { Component, Suspense, useEffect, type ComponentType, type ErrorInfo, type ReactNode } from 'react';

import { currentWindow } from '../../host';
import { restoreMainWindow } from './restore-main-window';
import { startService } from './start-services';
import { msSincePageLoad } from './step-log';

function Passthrough({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

/** Used until the chrome's page error screen is provided: logs and renders nothing. */
class SilentErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('[page-boundary] caught:', error, info.componentStack);
  }
  render() {
    return this.state.failed ? null : this.props.children;
  }
}

function MountFlag({ children }: { children: ReactNode }) {
  useEffect(() => {
    (window as { __preMount?: boolean }).__preMount = false;
  }, []);
  return <>{children}</>;
}

const RESIZE_LOG_INTERVAL_MS = 250;

function logResizes(): () => void {
  let count = 0;
  let lastLog = 0;
  const onResize = () => {
    count += 1;
    const now = performance.now();
    if (now - lastLog < RESIZE_LOG_INTERVAL_MS) return;
    lastLog = now;
    let line = `[webview-resize] label=main count=${count} inner=${window.innerWidth}x${window.innerHeight}`;
    const visual = window.visualViewport;
    if (visual) line += ` visual=${Math.round(visual.width)}x${Math.round(visual.height)} scale=${visual.scale}`;
    console.debug(line);
  };
  window.addEventListener('resize', onResize);
  return () => window.removeEventListener('resize', onResize);
}

/** The main bundle's start effects, run when the page mounts. */
export function AppWrapper({ path, children }: { path: string; children: ReactNode }) {
  useEffect(() => {
    console.info(`[bootstrap:${path}] AppWrapper mounted @ ${msSincePageLoad()}ms`);
    if (path !== '/') return undefined;
    try {
      currentWindow()
        .setMinSize({ width: 400, height: 300 }, 'logical')
        .catch(() => undefined);
    } catch {
      // no window service: nothing to size
    }
    void restoreMainWindow();
    return logResizes();
  }, [path]);
  return <>{children}</>;
}

export interface PageTreeProps {
  page: ComponentType;
  /** The main bundle's page path; absent for the light bundle. */
  mainPath?: string;
}

export function PageTree({ page: Page, mainPath }: PageTreeProps) {
  const Tooltip = startService('TooltipProvider') ?? Passthrough;
  const Boundary = startService('PageErrorBoundary') ?? SilentErrorBoundary;
  const Highlight = startService('HighlightFlashOverlay');
  const content = (
    <>
      <Page />
      {Highlight ? <Highlight /> : null}
    </>
  );
  return (
    <Tooltip skipDelayMs={500}>
      <MountFlag>
        <Suspense fallback={null}>
          <Boundary>{mainPath === undefined ? content : <AppWrapper path={mainPath}>{content}</AppWrapper>}</Boundary>
        </Suspense>
      </MountFlag>
    </Tooltip>
  );
}
