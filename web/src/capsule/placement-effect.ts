// Measures the capsule frame and places the light window by the cursor
// without taking the focus; one generation per show, stale answers ignored.
import { useEffect, type RefObject } from 'react';
import { useStore } from 'zustand';

import { currentWindow, invoke } from '../host';
import { storeGet } from '../shell/store/settings-store';
import { capsuleStore } from './capsule-store';
import { resolveConfig } from './config';
import { logLightHide } from './hide-log';
import { enterKeyboardMode } from './keyboard-mode';
import { lightWindowMachine } from './machine';
import { calcCapsulePosition } from './placement';

const MIN_READY_WIDTH = 50;
const MEASURE_RETRY_MS = 16;
const DELAYED_SHRINK_MS = 220;

/** The window size the capsule needs: its frame and every open popup, rounded up. */
export function measureCapsule(frame: HTMLElement | null): { width: number; height: number } {
  const box = frame?.getBoundingClientRect();
  let width = box?.right ?? 0;
  let height = box?.bottom ?? 0;
  for (const popup of document.querySelectorAll<HTMLElement>('[data-capsule-portal]')) {
    const r = popup.getBoundingClientRect();
    width = Math.max(width, r.right);
    height = Math.max(height, r.bottom);
  }
  return { width: Math.ceil(width), height: Math.ceil(height) };
}

export interface CapsuleSize {
  width: number;
  height: number;
}

export interface CapsuleWindowSizerDeps {
  measure: () => CapsuleSize;
  apply: (size: CapsuleSize, phase: 'resize' | 'delayed-shrink') => Promise<void> | void;
  stale: () => boolean;
  shrinkDelayMs?: number;
}

/**
 * Keeps the light window the size of what the capsule shows once it stands:
 * a larger measurement grows the window at once (per dimension), a smaller
 * one shrinks it when it still holds after the shrink delay. The page
 * measures many times a second; a shrink already waiting is not put off by
 * every measurement that agrees with it, or the window would never shrink
 * back after a popup has closed.
 */
export class CapsuleWindowSizer {
  private current: CapsuleSize | null = null;
  private shrinkTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly deps: CapsuleWindowSizerDeps) {}

  /** The size the window was shown at. */
  start(size: CapsuleSize): void {
    this.cancelShrink();
    this.current = size;
  }

  get size(): CapsuleSize | null {
    return this.current;
  }

  observe(size: CapsuleSize): void {
    const current = this.current;
    if (!current) return;
    if (size.width === current.width && size.height === current.height) {
      this.cancelShrink();
      return;
    }
    if (size.width > current.width || size.height > current.height) {
      this.cancelShrink();
      this.set({ width: Math.max(size.width, current.width), height: Math.max(size.height, current.height) }, 'resize');
      return;
    }
    if (this.shrinkTimer !== undefined) return;
    this.shrinkTimer = setTimeout(() => {
      this.shrinkTimer = undefined;
      const latest = this.deps.measure();
      const now = this.current;
      if (this.deps.stale() || !now || (latest.width === now.width && latest.height === now.height)) return;
      this.set(latest, 'delayed-shrink');
    }, this.deps.shrinkDelayMs ?? DELAYED_SHRINK_MS);
  }

  dispose(): void {
    this.cancelShrink();
    this.current = null;
  }

  private cancelShrink(): void {
    clearTimeout(this.shrinkTimer);
    this.shrinkTimer = undefined;
  }

  private set(size: CapsuleSize, phase: 'resize' | 'delayed-shrink'): void {
    console.debug(`[capsule-sync] t=${Math.round(performance.now())} phase=${phase} ${this.current?.width}x${this.current?.height} -> ${size.width}x${size.height}`);
    this.current = size;
    void this.deps.apply(size, phase);
  }
}

export function useCapsulePlacement(frame: RefObject<HTMLDivElement | null>): void {
  const visible = useStore(capsuleStore, (s) => s.visible);
  const showKey = useStore(capsuleStore, (s) => s.showKey);
  useEffect(() => {
    if (!visible) {
      if (lightWindowMachine.state === 'capsule') {
        logLightHide('capsule-auto-size.visible-false');
        void invoke('hide_window', { label: 'capsule' }).catch(() => {});
      }
      return;
    }
    let cancelled = false;
    let shown = false;
    const generation = showKey;
    const stale = () => cancelled || capsuleStore.getState().showKey !== generation || !capsuleStore.getState().visible;
    const sizer = new CapsuleWindowSizer({
      measure: () => measureCapsule(frame.current),
      stale,
      apply: async (size, phase) => {
        try {
          await currentWindow().setSize(size, 'logical');
          if (stale()) console.debug('[capsule-sync] skip stale');
        } catch (error) {
          console.warn(`[capsule-sync] ${phase} failed:`, error);
        }
      },
    });
    const place = async () => {
      const { width, height } = measureCapsule(frame.current);
      if (shown) return sizer.observe({ width, height });
      if (width < MIN_READY_WIDTH || stale()) return;
      shown = true;
      sizer.start({ width, height });
      const state = capsuleStore.getState();
      const config = resolveConfig(storeGet('capsule.config'));
      const { x, y } = calcCapsulePosition({
        cursor: state.cursorPosition,
        monitor: state.monitorBounds,
        dpiScale: state.dpiScale,
        position: config.position,
        width,
        height,
        offsetX: config.positionOffsetX,
        offsetY: config.positionOffsetY,
      });
      const started = performance.now();
      try {
        await invoke('position_and_show_light_window', { label: 'capsule', width, height, x, y });
        if (stale()) return console.info('[capsule] skip stale show ack');
        console.info(
          `[capsule] trigger=${state.trigger} hostMs=${state.hostTotalMs} deliveryMs=${state.deliveryMs} ipcMs=${Math.round(performance.now() - started)}`,
        );
        if (state.keyboardModeRequested) await enterKeyboardMode(generation, { reactivate: true });
      } catch (error) {
        if (stale()) return console.info('[capsule] ignore stale show failure');
        shown = false;
        sizer.dispose();
        console.warn('[capsule] position_and_show_light_window failed:', error);
      }
    };
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => void place()) : null;
    if (frame.current && observer) observer.observe(frame.current);
    // A hidden webview runs no animation frames and may skip resize
    // observations: measure on timers until the window stands.
    const retry = setInterval(() => {
      if (cancelled) clearInterval(retry);
      else void place();
    }, MEASURE_RETRY_MS);
    void place();
    return () => {
      cancelled = true;
      clearInterval(retry);
      sizer.dispose();
      observer?.disconnect();
    };
  }, [visible, showKey, frame]);
}
