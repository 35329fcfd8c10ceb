// The panel's clipboard monitor: while `translation.clipboardMonitor` is on,
// every text copied in another application becomes the panel's input and is
// translated, and the panel is shown without taking the focus.
import { currentWindow, invoke, listen } from '../../host';
import { isRecentOwnWrite } from '../../shell/components/clipboard';
import { i18n } from '../../shell/i18n';
import { notifyUserError } from '../../shell/notify/notify-user-error';
import { storeGet, storeSet, storeSubscribe } from '../../shell/store';
import { checkInputLimit, notifyInputLimit } from '../../translation-engine/limits';
import { panelStore } from '../panel-store';

export type SkipReason = 'empty' | 'safety-too-long' | 'too-long' | 'duplicate' | 'window-focused' | 'echo';

export interface ClipboardMonitorDeps {
  invoke: <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  listen: <T>(event: string, handler: (event: { payload: T }) => void) => Promise<() => void>;
  isWindowFocused: () => Promise<boolean>;
  onWindowFocusChange: (handler: (focused: boolean) => void) => Promise<() => void>;
}

export const realClipboardMonitorDeps: ClipboardMonitorDeps = {
  invoke: (cmd, args) => invoke(cmd, args ?? {}),
  listen: (event, handler) => listen(event, handler),
  isWindowFocused: () => currentWindow().isFocused(),
  onWindowFocusChange: (handler) => currentWindow().onFocusChanged(handler),
};

const log = (...parts: unknown[]) => console.debug('[clipboard-monitor]', ...parts);

export class ClipboardMonitor {
  private lastAccepted: string | null = null;
  private focused = false;
  private generation = 0;
  private unmounted = false;
  private stopListening: (() => void) | null = null;
  private stopSetting: (() => void) | null = null;
  private stopFocus: (() => void) | null = null;

  constructor(private readonly deps: ClipboardMonitorDeps = realClipboardMonitorDeps) {}

  mount(): void {
    const initial = storeGet<boolean>('translation.clipboardMonitor') === true;
    console.debug('[clipboard-monitor] hook mounted, initial clipboardMonitor =', initial);
    this.deps
      .onWindowFocusChange((focused) => (this.focused = focused))
      .then((stop) => (this.unmounted ? stop() : (this.stopFocus = stop)))
      .catch(() => {});
    if (initial) void this.start();
    this.stopSetting = storeSubscribe('translation.clipboardMonitor', (value) => {
      console.debug(`[clipboard-monitor] store changed → ${value}`);
      if (value === true) void this.start();
      else void this.stop();
    });
  }

  unmount(): void {
    this.unmounted = true;
    this.stopSetting?.();
    this.stopFocus?.();
    void this.stop();
  }

  private superseded(generation: number): boolean {
    return this.unmounted || generation !== this.generation;
  }

  async start(): Promise<void> {
    console.debug('[clipboard-monitor] startMonitor called');
    const generation = ++this.generation;
    this.focused = await this.deps.isWindowFocused().catch(() => false);
    if (this.superseded(generation)) {
      console.debug('[clipboard-monitor] startMonitor cancelled before invoke');
      return;
    }
    try {
      console.debug('[clipboard-monitor] invoking start_clipboard_monitor');
      await this.deps.invoke('start_clipboard_monitor');
      console.debug('[clipboard-monitor] start_clipboard_monitor returned OK');
      if (this.superseded(generation)) {
        console.debug('[clipboard-monitor] startMonitor cancelled after invoke, rolling back');
        await this.deps.invoke('stop_clipboard_monitor').catch(() => {});
        return;
      }
      await this.attach(generation);
      console.debug('[clipboard-monitor] listener attached, monitor active');
    } catch (error) {
      console.error('[clipboard-monitor] start failed', error);
      notifyUserError(i18n.t('translation.clipboardMonitorStartFailed'), { level: 'error', dedupeKey: 'translation.clipboardMonitorStartFailed' });
      await storeSet('translation.clipboardMonitor', false).catch(() => {});
    }
  }

  private async attach(generation: number): Promise<void> {
    if (this.stopListening) return;
    try {
      const stop = await this.deps.listen<{ text?: unknown }>('clipboard:changed', ({ payload }) =>
        this.onClipboardChange(typeof payload?.text === 'string' ? payload.text : ''),
      );
      if (this.superseded(generation)) {
        stop();
        return;
      }
      this.stopListening = stop;
    } catch (error) {
      console.error('[clipboard-monitor] failed to attach listener', error);
      throw error;
    }
  }

  async stop(): Promise<void> {
    this.generation++;
    this.lastAccepted = null;
    this.stopListening?.();
    this.stopListening = null;
    await this.deps.invoke('stop_clipboard_monitor').catch((error) => console.warn('[clipboard-monitor] stop failed', error));
  }

  /** The first acceptance rule that refuses the text, or null when it is accepted. */
  skipReason(text: string): SkipReason | null {
    if (text.trim() === '') return 'empty';
    const safety = checkInputLimit({ text, maxChars: storeGet('translation.safetyMaxChars'), kind: 'safety', scope: 'clipboard-monitor' });
    if (!safety.allowed) {
      notifyInputLimit(safety);
      return 'safety-too-long';
    }
    const entry = checkInputLimit({ text, maxChars: storeGet('translation.clipboardLimit'), kind: 'entry', scope: 'clipboard-monitor' });
    if (!entry.allowed) return 'too-long';
    if (text === this.lastAccepted) return 'duplicate';
    if (this.focused) return 'window-focused';
    if (isRecentOwnWrite(text)) return 'echo';
    return null;
  }

  onClipboardChange(text: string): void {
    const reason = this.skipReason(text);
    if (reason) {
      log(`skip: ${reason}`);
      return;
    }
    const store = panelStore().getState();
    if (store.isManageMode || store.isApplyingManageChanges) {
      log('skip: manage-mode');
      return;
    }
    this.lastAccepted = text;
    const copied = text.trim();
    const current = store.inputText.trim();
    const input = storeGet<boolean>('translation.incrementalTranslate') === true && current !== '' ? `${current} ${copied}` : copied;
    store.setInput(input);
    void this.showAndTranslate(text);
  }

  /**
   * Shows the panel without the focus, then translates. The engine stops a
   * run whose panel is visible but neither focused nor pinned (the user has
   * left it) unless the panel was opened on purpose: the show says so, and
   * comes first, so that the engine finds it when it looks.
   */
  private async showAndTranslate(text: string): Promise<void> {
    await this.deps
      .invoke('show_window_no_activate', { label: 'translation', topmost: false, openIntent: 'explicitOpen' })
      .catch((error) => console.warn('[clipboard-monitor] show_window_no_activate failed', error));
    if (this.lastAccepted !== text) return;  // a newer copy took over meanwhile
    panelStore().getState().requestTranslate({ translationOrigin: 'clipboard', openIntent: 'explicitOpen' });
  }
}
