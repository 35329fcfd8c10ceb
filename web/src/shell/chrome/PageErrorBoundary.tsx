// The screen that replaces a page whose rendering failed. It stays until the
// page reloads; the screenshot overlay closes its window instead.
import { Component, useEffect, useRef, useState, type ErrorInfo, type ReactNode } from 'react';
import { closeWindow, exitApp, getLatestLogFile, restartApp, revealItemInDir } from '../bridge/window';
import { AppButton } from '../components/AppButton';
import { useCopyToClipboard } from '../components/clipboard';
import { AppTooltip } from '../components/tooltip';
import { useAppTranslation } from '../i18n';
import { TitleBar } from './TitleBar';

export const OPEN_LOGS_OPENED_MS = 2_000;
export const OPEN_LOGS_FAILED_MS = 3_000;
const MESSAGE_LIMIT = 200;

/** "/" + the `w` query parameter when present, else the path. */
export function pageOfLocation(location: Pick<Location, 'pathname' | 'search'>): string {
  const w = new URLSearchParams(location.search).get('w');
  return `/${w ?? location.pathname.replace(/^\/+/, '')}`;
}

export function isLightWindowPage(page: string): boolean {
  return page === '/capsule' || page === '/screenshot';
}

export function buildCrashReport(error: Error, componentStack: string | null | undefined): string {
  return [
    `[page-crash] ${error.name}: ${error.message}`,
    '',
    'Component Stack:',
    componentStack?.trim() ? componentStack : '(unavailable)',
    '',
    'Error Stack:',
    error.stack || '(no stack)',
  ].join('\n');
}

function shortMessage(message: string): string {
  return message.length > MESSAGE_LIMIT ? `${message.slice(0, MESSAGE_LIMIT)}…` : message;
}

type OpenLogsState = 'idle' | 'opened' | 'failed';

function useOpenLogs() {
  const [state, setState] = useState<OpenLogsState>('idle');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const show = (next: OpenLogsState, ms: number) => {
    setState(next);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setState('idle'), ms);
  };
  const open = async () => {
    try {
      await revealItemInDir(await getLatestLogFile());
      show('opened', OPEN_LOGS_OPENED_MS);
    } catch (error) {
      console.error('[page-boundary] failed to open log dir:', error);
      show('failed', OPEN_LOGS_FAILED_MS);
    }
  };
  return { state, open };
}

function runProcessAction(action: () => Promise<void>, what: string) {
  action().catch((error: unknown) => console.error(`[page-boundary] ${what} failed`, error));
}

export function PageErrorScreen({ error, componentStack, lightWindow }: { error: Error; componentStack: string | null; lightWindow: boolean }) {
  const { t } = useAppTranslation();
  const { copiedKey, copy } = useCopyToClipboard();
  const logs = useOpenLogs();
  const copied = copiedKey === 'crash-report';
  const openLogsLabel =
    logs.state === 'opened' ? t('pageError.openLogsOpened') : logs.state === 'failed' ? t('pageError.openLogsFailed') : t('pageError.openLogs');

  return (
    <div className="vl-page-error" role="alert">
      <TitleBar showMinimize={!lightWindow} showMaximize={!lightWindow} showClose />
      <div className="vl-page-error__body">
        <div className="vl-page-error__sign" aria-hidden>
          ⚠
        </div>
        <h1 className="vl-page-error__title">{t('pageError.title')}</h1>
        <p className="vl-page-error__message">{shortMessage(error.message)}</p>
        <div className="vl-page-error__actions">
          {!lightWindow && (
            <>
              <AppTooltip content={copied ? t('pageError.copyReportCopiedTitle') : t('pageError.copyReportTitle')}>
                <AppButton
                  variant={copied ? 'success' : 'secondary'}
                  onClick={() => void copy(buildCrashReport(error, componentStack), 'crash-report')}
                >
                  {copied ? `✓ ${t('pageError.copied')}` : t('pageError.copyReport')}
                </AppButton>
              </AppTooltip>
              <AppTooltip content={t('pageError.openLogsTitle')}>
                <AppButton variant="secondary" onClick={() => void logs.open()}>
                  {openLogsLabel}
                </AppButton>
              </AppTooltip>
              <AppTooltip content={t('pageError.restartTitle')}>
                <AppButton variant="secondary" onClick={() => runProcessAction(restartApp, 'restart')}>
                  {t('pageError.restartApp')}
                </AppButton>
              </AppTooltip>
            </>
          )}
          <AppTooltip content={t('pageError.closeTitle')}>
            <AppButton variant={lightWindow ? 'default' : 'secondary'} onClick={() => runProcessAction(() => exitApp(0), 'exit')}>
              {t('pageError.closeApp')}
            </AppButton>
          </AppTooltip>
        </div>
      </div>
    </div>
  );
}

interface BoundaryState {
  error: Error | null;
  componentStack: string | null;
}

export class PageErrorBoundary extends Component<{ children: ReactNode }, BoundaryState> {
  state: BoundaryState = { error: null, componentStack: null };
  private readonly page = pageOfLocation(window.location);

  static getDerivedStateFromError(error: unknown): Partial<BoundaryState> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const componentStack = info.componentStack ?? null;
    this.setState({ componentStack });
    const message = error instanceof Error ? error.message : String(error);
    console.error('[page-boundary] caught:', message, componentStack);
    if (this.page === '/screenshot') {
      closeWindow().catch((closeError: unknown) => console.error('[page-boundary] close failed', closeError));
    }
  }

  render(): ReactNode {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    if (this.page === '/screenshot') return null;
    return <PageErrorScreen error={error} componentStack={componentStack} lightWindow={isLightWindowPage(this.page)} />;
  }
}
