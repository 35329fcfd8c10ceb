// The translation page's outer behaviour, apart from its rendering: the
// visibility machine kept in step with the native window, the sizing at each
// show, the memory of the size the user gives the window, and the reset of
// the panel when it goes away.
import type { HostWindow } from '../../host';
import { localGet, localSet, storeGet, storeSet } from '../../shell/store';
import { PLATFORM_CAPABILITIES } from '../platform';
import { AutoResizeController, DEFAULT_MIN_HEIGHT } from './auto-resize-controller';
import { isSettlingRecord, type WindowLifecycleRecord } from './lifecycle';
import { runPendingRestoreAction } from './pending-restore';
import { isTranslationPinned, setTranslationPinnedFlag, type TranslationWindowMachine } from './translation-window-machine';

export const BLUR_HIDE_MS = 150;
export const RESIZE_MARK_MS = 300;
export const RESIZE_DEBOUNCE_MS = 50;
const MIN_REMEMBERED_WIDTH = 200;
const MIN_REMEMBERED_HEIGHT = 150;

interface SavedSize {
  width: number;
  height: number;
}

export interface WindowShellDeps {
  invoke: <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  window: Pick<HostWindow, 'setSize' | 'setMinSize' | 'isMaximized' | 'isMinimized' | 'scaleFactor'>;
  machine: TranslationWindowMachine;
  controller: AutoResizeController;
  /** Cancels the run and empties the panel, and returns the history navigation to the latest entry. */
  resetPanel: () => void;
  now?: () => number;
}

function savedSize(): SavedSize | null {
  const value = localGet<SavedSize | null>('local.translation.savedSize');
  return value && typeof value === 'object' ? value : null;
}

function numberSetting(key: string, fallback: number): number {
  const value = storeGet<unknown>(key);
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function dynamicHeightEnabled(): boolean {
  return PLATFORM_CAPABILITIES.autoResizeWindowHeightSupported && storeGet<boolean>('translation.autoResize') === true;
}

/**
 * Width and base height of the panel as the settings and the remembered size
 * give them; `dynamicHeight` is the height used while the window follows its content.
 */
export function panelBaseSize(dynamicHeight: number): SavedSize {
  const saved = savedSize();
  const fallback = storeGet<SavedSize>('translation.defaultSize') ?? { width: 400, height: 600 };
  const width = storeGet<boolean>('translation.rememberWidth') !== false && saved?.width ? saved.width : fallback.width;
  let height: number;
  if (dynamicHeightEnabled()) height = dynamicHeight;
  else if (storeGet<boolean>('translation.rememberHeight') === true && saved?.height) height = saved.height;
  else height = fallback.height;
  return { width, height };
}

export class TranslationWindowShell {
  private blurTimer: ReturnType<typeof setTimeout> | null = null;
  private blurToken = 0;
  private resizingUntil = -Infinity;
  private resizeMarkTimer: ReturnType<typeof setTimeout> | null = null;
  private resizeDebounce: ReturnType<typeof setTimeout> | null = null;
  private previousMinH = DEFAULT_MIN_HEIGHT;
  private stopTransitions: () => void;

  constructor(private readonly deps: WindowShellDeps) {
    this.stopTransitions = deps.machine.onTransition((next, previous) => {
      if (previous === 'visible' && next === 'hidden') deps.resetPanel();
    });
  }

  private now(): number {
    return this.deps.now?.() ?? Date.now();
  }

  /** Mount steps 2 to 4: the controller's callbacks, the forced-off dynamic height and the limits. */
  async mount(): Promise<void> {
    this.deps.controller.init({
      setMinSize: (h) => void this.deps.window.setMinSize({ width: 300, height: h }, 'logical').catch(() => {}),
      setHeight: (h) => void this.deps.invoke('auto_resize_height', { height: h }).catch(() => {}),
    });
    if (!PLATFORM_CAPABILITIES.autoResizeWindowHeightSupported && storeGet<boolean>('translation.autoResize') === true) {
      await storeSet('translation.autoResize', false).catch((error) => console.warn('[tw] autoResize reset failed', error));
    }
    this.configureController();
  }

  private configureController(): void {
    const minH = numberSetting('translation.autoResizeMinHeight', 400);
    const maxH = numberSetting('translation.autoResizeMaxHeight', 800);
    this.deps.controller.updateConfig({ enabled: dynamicHeightEnabled(), maxH });
    if (minH !== this.previousMinH) {
      this.previousMinH = minH;
      this.deps.controller.updateConfig({ minH });
    }
  }

  private cancelBlur(): void {
    this.blurToken++;
    if (this.blurTimer) clearTimeout(this.blurTimer);
    this.blurTimer = null;
  }

  /** `translation:show`, `__onTranslationShow`: the window was (or is about to be) shown. */
  async handleShow(): Promise<void> {
    this.cancelBlur();
    this.deps.machine.transition('visible');
    console.debug('[tw] show');
    this.deps
      .invoke<boolean>('get_translation_pinned')
      .then((value) => setTranslationPinnedFlag(value === true))
      .catch(() => {});
    await this.size();
  }

  async handleFocusChange(focused: boolean): Promise<void> {
    if (focused) {
      this.cancelBlur();
      if (!this.deps.machine.transition('visible')) return;
      console.debug('[tw] focus: hidden→visible');
      await this.size();
      return;
    }
    await this.handleBlur();
  }

  private async handleBlur(): Promise<void> {
    if (isTranslationPinned() || this.now() < this.resizingUntil) return;
    this.cancelBlur();
    const token = this.blurToken;
    // The host keeps the panel shown through a blur while an explicit open is
    // still settling; the page must not reset it behind the user's back.
    try {
      const record = await this.deps.invoke<WindowLifecycleRecord>('get_window_lifecycle_state', { label: 'translation' });
      if (isSettlingRecord(record, Date.now())) {
        console.debug('[tw] blur ignored reason=opening-settle');
        return;
      }
    } catch (error) {
      console.warn('[tw] lifecycle state check failed:', error);
    }
    if (token !== this.blurToken) return;
    this.blurTimer = setTimeout(() => {
      this.blurTimer = null;
      this.deps.machine.transition('hidden');
    }, BLUR_HIDE_MS);
  }

  /** Sizes the window for a show: remembered or default width, height by content within the limits. */
  async size(): Promise<void> {
    runPendingRestoreAction();
    this.configureController();
    const { minH } = this.deps.controller.getState();
    const { width, height: base } = panelBaseSize(minH);
    const height = this.deps.controller.computeInitialHeight(base);
    this.deps.controller.syncExternalSetSize(height);
    await this.deps.window.setSize({ width, height }, 'logical').catch((error) => console.warn('[tw] setSize failed', error));
    this.deps.controller.resetToAuto(height, height);
  }

  /** The framework's resize event, in physical pixels. */
  handleResize(physical: { width: number; height: number }): void {
    this.resizingUntil = this.now() + RESIZE_MARK_MS;
    if (this.resizeMarkTimer) clearTimeout(this.resizeMarkTimer);
    this.resizeMarkTimer = setTimeout(() => (this.resizeMarkTimer = null), RESIZE_MARK_MS);
    if (this.resizeDebounce) clearTimeout(this.resizeDebounce);
    this.resizeDebounce = setTimeout(() => {
      this.resizeDebounce = null;
      void this.rememberSize(physical);
    }, RESIZE_DEBOUNCE_MS);
  }

  private async rememberSize(physical: { width: number; height: number }): Promise<void> {
    const win = this.deps.window;
    if ((await win.isMaximized().catch(() => false)) || (await win.isMinimized().catch(() => false))) return;
    const scale = await win.scaleFactor().catch(() => 1);
    const width = Math.round(physical.width / scale);
    const height = Math.round(physical.height / scale);
    if (width < MIN_REMEMBERED_WIDTH || height < MIN_REMEMBERED_HEIGHT) return;
    this.deps.controller.onExternalResize(height, scale);
    const rememberWidth = storeGet<boolean>('translation.rememberWidth') === true;
    const rememberHeight = storeGet<boolean>('translation.rememberHeight') === true;
    if (!rememberWidth && !rememberHeight) return;
    const saved = savedSize();
    await localSet('local.translation.savedSize', {
      width: rememberWidth ? width : (saved?.width ?? 0),
      height: rememberHeight ? height : (saved?.height ?? 0),
    }).catch((error) => console.warn('[tw] save size failed', error));
  }

  /** The close button: hide the page's machine, then the window. */
  async close(): Promise<void> {
    this.deps.machine.transition('hidden');
    await this.deps.invoke('hide_window', { label: 'translation' });
  }

  dispose(): void {
    this.cancelBlur();
    if (this.resizeMarkTimer) clearTimeout(this.resizeMarkTimer);
    if (this.resizeDebounce) clearTimeout(this.resizeDebounce);
    this.stopTransitions();
    this.deps.controller.dispose();
  }
}
