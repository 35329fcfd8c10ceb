// The toast surface: a short message bubble by the cursor. It owns the light
// window through the machine while shown, holds while the pointer or focus is
// on it, and gives the window back to `idle` after its exit animation.
import { createStore } from 'zustand/vanilla';

import { currentWindow, invoke } from '../../host';
import type { CursorInfo } from '../../host/cursor';
import type { ToastLevel, ToastPayload } from '../../translation-panel/toast/toast-store';
import { logWindowGeometry, type Size } from '../geometry-log';
import { logLightHide } from '../hide-log';
import { lightWindowMachine, type LightWindowState, type StateMachine } from '../machine';
import { calcToastPosition, type Point } from '../placement';

export const TOAST_DURATIONS: Record<ToastLevel, number> = { success: 800, info: 800, error: 2000, warning: 2000 };
export const TOAST_EXIT_MS = 200;
export const TOAST_HOLD_RECHECK_MS = 250;
export const TOAST_WINDOW_PAD = 6;
export const TOAST_UNMEASURED: Size = { width: 260, height: 36 };

export interface ToastView {
  payload: ToastPayload;
  duration: number;
  /** Rises with every toast shown; late steps of an older toast compare it. */
  showKey: number;
  leaving: boolean;
}

export interface ToastHost {
  hide(): Promise<unknown>;
  setSize(size: Size): Promise<unknown>;
  setPosition(p: Point): Promise<unknown>;
  showNoActivate(): Promise<unknown>;
  writeClipboard(text: string): Promise<unknown>;
  logGeometry(content: Size, requested: Size, extra: string[]): Promise<void>;
}

export const defaultToastHost: ToastHost = {
  hide: () => invoke('hide_window', { label: 'capsule' }),
  setSize: (size) => currentWindow().setSize(size, 'logical'),
  setPosition: (p) => currentWindow().setPosition(p, 'logical'),
  showNoActivate: () => invoke('show_window_no_activate', { label: 'capsule' }),
  writeClipboard: (text) => invoke('write_clipboard', { text }),
  logGeometry: (content, requested, extra) => logWindowGeometry('toast-size', 'show-ack', content, requested, 'info', extra),
};

/** The window for a bubble: the bubble plus the padding, or the stand-in size before it is measured. */
export function toastWindowSize(bubble: Size | null): Size {
  if (!bubble || bubble.width <= 0 || bubble.height <= 0) return TOAST_UNMEASURED;
  return { width: Math.ceil(bubble.width) + 2 * TOAST_WINDOW_PAD, height: Math.ceil(bubble.height) + 2 * TOAST_WINDOW_PAD };
}

function isCursor(value: unknown): value is CursorInfo {
  const c = value as CursorInfo | null;
  return !!c && typeof c === 'object' && [c.x, c.y, c.dpi_scale, c.monitor_x, c.monitor_y, c.monitor_width, c.monitor_height].every(Number.isFinite);
}

export class ToastController {
  readonly store = createStore<{ view: ToastView | null }>(() => ({ view: null }));
  private showKey = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private exitTimer: ReturnType<typeof setTimeout> | null = null;
  private holdTimer: ReturnType<typeof setInterval> | null = null;
  private startedAt = 0;
  private remaining = 0;
  private placedKey = 0;

  constructor(
    private readonly host: ToastHost = defaultToastHost,
    private readonly machine: StateMachine<LightWindowState> = lightWindowMachine,
    private readonly now: () => number = () => Date.now(),
  ) {}

  get view(): ToastView | null {
    return this.store.getState().view;
  }

  /** A new toast from the store: shown only when the machine hands the window over. */
  receive(payload: ToastPayload): boolean {
    if (!this.machine.to('toast')) return false;
    const duration = payload.duration !== undefined && Number.isFinite(payload.duration) && payload.duration > 0 ? payload.duration : TOAST_DURATIONS[payload.level] ?? 2000;
    console.info(`[light-window] enter mode=toast level=${payload.level} msgLen=${payload.message.length} duration=${duration}ms`);
    this.clearTimers();
    this.showKey += 1;
    this.store.setState({ view: { payload, duration, showKey: this.showKey, leaving: false } });
    this.startTimer(duration);
    return true;
  }

  /** Sizes, places and shows the window for the laid-out bubble; a newer toast abandons the steps. */
  async place(bubble: Size | null): Promise<void> {
    const view = this.view;
    if (!view || view.leaving || this.placedKey === view.showKey) return;
    const key = view.showKey;
    this.placedKey = key;
    const size = toastWindowSize(bubble);
    const sizeText = `${size.width}x${size.height}`;
    console.debug(`[toast-size] phase=measure bubble=${bubble ? `${Math.ceil(bubble.width)}x${Math.ceil(bubble.height)}` : 'none'} requested=${sizeText} level=${view.payload.level}`);
    const stale = () => this.view?.showKey !== key;
    try {
      logLightHide('toast.show.prepare-hide');
      await this.host.hide();
      if (stale()) return;
      await this.host.setSize(size);
      if (stale()) return;
      const cursor = view.payload.cursor;
      if (isCursor(cursor)) await this.host.setPosition(calcToastPosition(cursor, size.width, size.height));
      if (stale()) return;
      await this.host.showNoActivate();
      if (stale()) return;
      await this.host.logGeometry(bubble ?? size, size, [`level=${view.payload.level}`, `duration=${view.duration}`]);
    } catch (error) {
      console.warn('[toast-size] show failed:', error);
    }
  }

  /** The pointer entered the bubble or focus moved into it: stop the clock and watch until neither holds. */
  hold(isHeld: () => boolean): void {
    const view = this.view;
    if (!view || view.leaving || this.holdTimer) return;
    if (this.timer) {
      clearTimeout(this.timer);
      this.timer = null;
      this.remaining = Math.max(0, this.remaining - (this.now() - this.startedAt));
    }
    const key = view.showKey;
    this.holdTimer = setInterval(() => {
      if (this.view?.showKey !== key) return this.stopHold();
      if (isHeld()) return;
      this.stopHold();
      if (this.remaining > 0) this.startTimer(this.remaining);
      else this.leave();
    }, TOAST_HOLD_RECHECK_MS);
  }

  async copy(): Promise<void> {
    const text = this.view?.payload.copyText;
    if (!text) return;
    try {
      await this.host.writeClipboard(text);
    } catch (error) {
      console.warn('[toast] copy failed:', error);
    }
  }

  private startTimer(ms: number): void {
    this.remaining = ms;
    this.startedAt = this.now();
    const key = this.showKey;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.view?.showKey === key) this.leave();
    }, ms);
  }

  private leave(): void {
    const view = this.view;
    if (!view || view.leaving) return;
    this.store.setState({ view: { ...view, leaving: true } });
    const key = view.showKey;
    this.exitTimer = setTimeout(() => {
      this.exitTimer = null;
      if (this.view?.showKey !== key) return;
      logLightHide('toast.dismiss-timer');
      this.store.setState({ view: null });
      this.host.hide().catch((error) => console.warn('[toast] hide failed:', error));
      if (this.machine.state === 'toast') this.machine.to('idle');
    }, TOAST_EXIT_MS);
  }

  private stopHold(): void {
    if (this.holdTimer) clearInterval(this.holdTimer);
    this.holdTimer = null;
  }

  private clearTimers(): void {
    if (this.timer) clearTimeout(this.timer);
    if (this.exitTimer) clearTimeout(this.exitTimer);
    this.timer = null;
    this.exitTimer = null;
    this.stopHold();
  }
}

/** The light page's one toast surface. */
export const toastController = new ToastController();
