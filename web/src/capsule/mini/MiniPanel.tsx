// The mini panel: the source, the text, and the shown source's results or
// its loading, failure and empty states, with the panel's notice. Render
// failures are caught and close the panel.
import { Component, useEffect, useRef, useState, type ErrorInfo, type ReactElement, type ReactNode } from 'react';
import { useStore } from 'zustand';

import { commandBus } from '../../command-bus';
import { currentWindow, invoke, listen } from '../../host';
import { clipboardWrite } from '../../shell/components/clipboard';
import { ProductNotice } from '../../shell/components/ProductNotice';
import { useAppTranslation } from '../../shell/i18n';
import { notifyUserError } from '../../shell/notify';
import { storeGet } from '../../shell/store/settings-store';
import { logLightHide } from '../hide-log';
import { lightWindowMachine } from '../machine';
import { text } from '../text';
import { dismissMini, handleMiniHostDismiss, handleMiniPointerSequenceStart, pointInsideMini, type MiniDismissEnvironment } from './mini-dismiss';
import { commitMiniEdit } from './mini-edit';
import { MiniHeader, useSourceName } from './MiniHeader';
import { useMiniPlacement } from './mini-placement';
import { retranslateMini } from './mini-run';
import { handleMiniStreamEvent, MINI_STREAM_EVENTS } from './mini-run';
import { miniStore, notifyActiveMiniPanelSessionClosed, resetMini } from './mini-store';
import { miniTimeoutSettings, startMiniTimeouts } from './mini-timeouts';
import { failureMessage, miniViewState, resultItemText } from './mini-view';
import './mini.css';

const miniDismissEnvironment: MiniDismissEnvironment = {
  portalHover: () => document.querySelector('[data-capsule-portal]:hover') !== null,
  commitEdit: () => void commitMiniEdit(),
  windowBounds: async () => {
    const window = currentWindow();
    const [position, size, scale] = await Promise.all([window.outerPosition(), window.outerSize(), window.scaleFactor()]);
    return { x: position.x, y: position.y, width: size.width, height: size.height, scale };
  },
};

/** The mini panel's host events; live with the page. */
export function useMiniListeners(): void {
  useEffect(() => {
    const visible = () => miniStore.getState().visible && lightWindowMachine.state === 'mini';
    const stops = [
      listen('light-window-dismiss', ({ payload }) => {
        if (visible()) void handleMiniHostDismiss(payload as object, miniDismissEnvironment);
      }),
      listen('light-window-pointer-sequence-start', ({ payload }) => {
        if (visible()) void handleMiniPointerSequenceStart(payload, miniDismissEnvironment);
      }),
      ...MINI_STREAM_EVENTS.map((event) => listen<{ correlationId?: string; streamRevision?: number }>(event, ({ payload }) => void handleMiniStreamEvent(event, payload))),
    ];
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && visible() && !miniStore.getState().isEditing) void dismissMini('escape');
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      for (const stop of stops) void stop.then((fn) => fn());
    };
  }, []);
}

/** Closes the shown panel after its mouse-leave and inactivity time-outs. */
export function useMiniTimeouts(): void {
  const visible = useStore(miniStore, (s) => s.visible);
  const showKey = useStore(miniStore, (s) => s.showKey);
  useEffect(() => {
    if (!visible) return;
    const root = document.documentElement;
    const timeouts = startMiniTimeouts(miniTimeoutSettings(storeGet), {
      dismiss: (reason) => {
        if (miniStore.getState().visible && miniStore.getState().showKey === showKey && lightWindowMachine.state === 'mini') void dismissMini(reason);
      },
      isEditing: () => miniStore.getState().isEditing,
      pointerOnPanel: async () => {
        const [x, y] = await invoke<[number, number]>('get_cursor_position');
        return pointInsideMini(x, y, miniDismissEnvironment);
      },
    });
    const entered = () => timeouts.pointerEntered();
    const left = () => timeouts.pointerLeft();
    const active = () => timeouts.activity();
    root.addEventListener('mouseenter', entered);
    root.addEventListener('mousemove', entered);
    root.addEventListener('mouseleave', left);
    document.addEventListener('keydown', active);
    document.addEventListener('wheel', active);
    return () => {
      timeouts.stop();
      root.removeEventListener('mouseenter', entered);
      root.removeEventListener('mousemove', entered);
      root.removeEventListener('mouseleave', left);
      document.removeEventListener('keydown', active);
      document.removeEventListener('wheel', active);
    };
  }, [visible, showKey]);
}

class MiniBoundary extends Component<{ resetKey: number; children: ReactNode }, { failed: boolean; key: number }> {
  state = { failed: false, key: this.props.resetKey };

  static getDerivedStateFromError(): Partial<{ failed: boolean }> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: { resetKey: number }, state: { failed: boolean; key: number }) {
    return props.resetKey !== state.key ? { failed: false, key: props.resetKey } : null;
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('[mini-panel-boundary] caught error:', error.message, info.componentStack);
    notifyUserError(text('mainPanel.capsule.toast.miniPanelError', 'Mini panel error'), { dedupeKey: 'mini-panel-boundary' });
    void notifyActiveMiniPanelSessionClosed('error-boundary').catch((e) => console.warn('[mini-panel-boundary] notify panel session close failed:', e));
    resetMini();
    if (lightWindowMachine.state === 'mini') lightWindowMachine.to('idle');
    logLightHide('mini-panel-boundary');
    void invoke('hide_window', { label: 'capsule' }).catch(() => {});
    void invoke('set_window_no_activate', { label: 'capsule' }).catch(() => {});
  }

  render(): ReactNode {
    return this.state.failed ? null : this.props.children;
  }
}

function MiniBody(): ReactElement {
  const { t, i18n } = useAppTranslation();
  const state = useStore(miniStore);
  const separator = (i18n?.language ?? '').startsWith('zh') ? '、' : ', ';
  const view = miniViewState(state);
  const sourceName = useSourceName();
  const active = state.activeSourceId ? (state.sourceDisplayNames[state.activeSourceId] ?? null) : null;
  switch (view) {
    case 'no-service':
      return <div className="mini-state mini-no-service">{t('translation.miniNoService', { defaultValue: 'No translation capabilities available' })}</div>;
    case 'loading':
      return (
        <div className="mini-state mini-loading" aria-busy="true">
          {active ? t('translation.miniLoadingWith', { defaultValue: 'Translating with {{name}}…', name: active }) : t('common.status.loading', { defaultValue: 'Loading…' })}
        </div>
      );
    case 'error':
      return (
        <div className="mini-state mini-error" role="alert">
          <span>{failureText(t, state.failure)}</span>{' '}
          <button type="button" className="vl-link-button" onClick={() => void retranslateMini(state.inputText)}>
            {t('common.action.retry', { defaultValue: 'Retry' })}
          </button>
        </div>
      );
    case 'empty':
      return <div className="mini-state mini-empty">{t('translation.miniNoResult', { defaultValue: 'No translation results yet' })}</div>;
    default:
      return (
        <div className="mini-results">
          {state.results.map((item, index) => {
            const shown = resultItemText(item);
            return shown ? (
              <p key={index} className="mini-result-text">
                {shown}
              </p>
            ) : null;
          })}
          {state.pendingActivationIds.length > 0 && (
            <div className="mini-pending-activation">
              {t('translation.miniExtensionNotEnabled', {
                defaultValue: '{{name}} is not enabled',
                name: state.pendingActivationIds.map((id) => sourceName(id)).join(separator),
              })}{' '}
              <button type="button" className="vl-link-button" onClick={() => void commandBus.execute('window.openSettings', {}).catch(() => {})}>
                {t('translation.miniEnableExtensions', { defaultValue: 'Enable Extensions' })}
              </button>
            </div>
          )}
        </div>
      );
  }
}

/** A failure as the user reads it: its message translated when it is a text key. */
function failureText(t: (key: string, options?: Record<string, unknown>) => string, failure: unknown): string {
  const message = failureMessage(failure) ?? '';
  return message ? t(message, { defaultValue: message }) : '';
}

const COPIED_MS = 800;

function MiniNoticeView(): ReactElement | null {
  const { t } = useAppTranslation();
  const notice = useStore(miniStore, (s) => s.productNotice);
  const [copy, setCopy] = useState<'idle' | 'copied' | 'failed'>('idle');
  useEffect(() => {
    setCopy('idle');
  }, [notice]);
  useEffect(() => {
    if (copy !== 'copied') return;
    const timer = setTimeout(() => setCopy('idle'), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copy]);
  if (!notice) return null;
  const severity = (['error', 'warning', 'info', 'success'] as const).find((s) => s === notice.severity) ?? 'error';
  const copyLabel =
    copy === 'copied'
      ? t('common.feedback.copied', { defaultValue: 'Copied' })
      : copy === 'failed'
        ? t('common.feedback.copyFailed', { defaultValue: 'Copy failed' })
        : t('common.action.copy', { defaultValue: 'Copy' });
  return (
    <ProductNotice
      notice={{
        id: notice.id,
        title: notice.title,
        description: notice.description,
        severity,
        placement: notice.placement === 'toast' ? 'toast' : 'inline',
        lifecycle: notice.lifecycle,
        diagnosticCopy: notice.diagnosticCopy,
        secondaryAction: notice.diagnosticCopy ? { id: 'copy', label: copyLabel } : undefined,
        dismissAction: notice.lifecycle === 'persistent' ? { id: 'dismiss', label: notice.dismissLabel ?? t('common.action.close', { defaultValue: 'Close' }) } : undefined,
      }}
      onAction={(id: string) => {
        if (id === 'dismiss') miniStore.setState({ productNotice: null });
        if (id === 'copy' && notice.diagnosticCopy) {
          clipboardWrite(notice.diagnosticCopy).then(
            () => setCopy('copied'),
            () => setCopy('failed'),
          );
        }
      }}
    />
  );
}

function FallbackSummary(): ReactElement | null {
  const { t } = useAppTranslation();
  const chain = useStore(miniStore, (s) => s.fallbackChain);
  const activeSourceId = useStore(miniStore, (s) => s.activeSourceId);
  const view = useStore(miniStore, miniViewState);
  const sourceName = useSourceName();
  if (chain.length === 0) return null;
  const phase = view === 'loading' ? 'loading' : view === 'error' || view === 'no-service' ? 'error' : 'result';
  const current = sourceName(activeSourceId);
  const reasonKey = { disabled: 'disabled', 'not-exist': 'notExist', error: 'error' } as const;
  const reasonDefault = { disabled: 'Disabled', notExist: 'Not available', error: 'Failed' };
  const currentDefault = { loading: 'Translating…', result: 'Shown', error: 'Failed' };
  const summaryDefault = {
    loading: '{{count}} skipped · trying {{name}}…',
    result: '{{count}} skipped · showing {{name}}',
    error: '{{count}} skipped · {{name}} failed too',
  };
  return (
    <details className="mini-fallback">
      <summary>{t(`translation.miniFallback.summary.${phase}`, { defaultValue: summaryDefault[phase], count: chain.length, name: current })}</summary>
      <ul>
        {chain.map((entry) => (
          <li key={`${entry.instanceId}:${entry.reason}`} data-reason={entry.reason}>
            {sourceName(entry.instanceId)} — {t(`translation.miniFallback.reason.${reasonKey[entry.reason]}`, { defaultValue: reasonDefault[reasonKey[entry.reason]] })}
          </li>
        ))}
        {activeSourceId && (
          <li data-current>
            {current} — {t(`translation.miniFallback.current.${phase}`, { defaultValue: currentDefault[phase] })}
          </li>
        )}
      </ul>
    </details>
  );
}

/** The panel while the machine is in `mini`; sized and placed by its content. */
export function MiniPanel(): ReactElement {
  const container = useRef<HTMLDivElement>(null);
  const showKey = useStore(miniStore, (s) => s.showKey);
  useMiniPlacement(container);
  const activated = useRef(-1);
  return (
    <MiniBoundary resetKey={showKey}>
      <div
        ref={container}
        className="mini-panel"
        data-mini-panel
        onPointerDown={() => {
          // The first press after a show lets the panel take keys (editing, Escape).
          if (activated.current === showKey) return;
          activated.current = showKey;
          void invoke('activate_window', { label: 'capsule' }).catch(() => {});
        }}
      >
        <MiniHeader />
        <div className="mini-result-area">
          <FallbackSummary />
          <MiniBody />
        </div>
        <MiniNoticeView />
      </div>
    </MiniBoundary>
  );
}
