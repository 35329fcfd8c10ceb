// The page of the window `translation`: the in-window toaster, the theme,
// the frame with the title bar and the panel body, and the window shell that
// keeps the page in step with the native window.
import { useEffect, useMemo } from 'react';
import { currentWindow, invoke, listen } from '../host';
import { useHistoryVersion } from '../shell/main-window/navigation-store';
import { AppToaster } from '../shell/notify/AppToaster';
import { ThemeProvider } from '../shell/theme';
import { useHistoryNavigation } from './input/history-navigation';
import { panelStore } from './panel-store';
import { PanelBody } from './PanelBody';
import { warmUpMarkdown } from './results/MarkdownBlocks';
import { TitleBar } from './window/TitleBar';
import { AutoResizeController } from './window/auto-resize-controller';
import { translationWindowMachine } from './window/translation-window-machine';
import { TranslationWindowShell } from './window/window-shell';
import { provideAutoResizeState } from './wiring';
import './translation-panel.css';

declare global {
  interface Window {
    __onTranslationShow?: () => void;
    __testTranslate?: (text?: string) => void;
  }
}

export function TranslationPanelPage() {
  const historyVersion = useHistoryVersion((s) => s.version);
  const history = useHistoryNavigation(historyVersion);
  const controller = useMemo(() => {
    const made = new AutoResizeController();
    provideAutoResizeState(made);
    return made;
  }, []);
  const resetHistory = history.resetToLatest;
  const shell = useMemo(
    () =>
      new TranslationWindowShell({
        invoke: (cmd, args) => invoke(cmd, args ?? {}),
        window: currentWindow(),
        machine: translationWindowMachine,
        controller,
        resetPanel: () => {
          panelStore().getState().reset();
          void resetHistory();
        },
      }),
    // The shell lives as long as the page.
    [controller],
  );

  // The first streamed answer would otherwise pay for compiling the
  // markdown parser; the page does it while nothing else runs.
  useEffect(() => {
    const idle = window.requestIdleCallback ?? ((run: () => void) => window.setTimeout(run, 200));
    const cancel = window.cancelIdleCallback ?? window.clearTimeout;
    const handle = idle(() => warmUpMarkdown());
    return () => cancel(handle);
  }, []);

  useEffect(() => {
    void shell.mount();
    const show = () => void shell.handleShow();
    window.__onTranslationShow = show;
    window.__testTranslate = (text?: string) => {
      const store = panelStore().getState();
      store.setInput(text && text !== '' ? text : 'test 测试');
      panelStore().getState().requestTranslate();
    };
    const stops: Array<Promise<() => void>> = [
      listen('translation:show', show),
      currentWindow().onFocusChanged((focused) => void shell.handleFocusChange(focused)),
      currentWindow().onResized((size) => shell.handleResize(size)),
      currentWindow().onCloseRequested(() => panelStore().getState().dismissWord()),
    ];
    return () => {
      delete window.__onTranslationShow;
      delete window.__testTranslate;
      for (const stop of stops) void stop.then((fn) => fn()).catch(() => {});
      shell.dispose();
    };
  }, [shell]);

  return (
    <ThemeProvider>
      <AppToaster position="bottom-left" />
      <div
        className="vl-translation-panel"
        data-page="translation"
        style={{ height: '100vh', display: 'flex', flexDirection: 'column', borderRadius: 8, border: '1px solid var(--border-color)', overflow: 'hidden' }}
      >
        <TitleBar onClose={() => void shell.close().catch((error) => console.warn('[tw] close failed', error))} />
        <PanelBody history={history} controller={controller} />
      </div>
    </ThemeProvider>
  );
}

export default TranslationPanelPage;
