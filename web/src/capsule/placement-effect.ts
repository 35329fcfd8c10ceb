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
    let current: { width: number; height: number } | null = null;
    let shrinkTimer: ReturnType<typeof setTimeout> | undefined;
    const generation = showKey;
    const stale = () => cancelled || capsuleStore.getState().showKey !== generation || !capsuleStore.getState().visible;
    const setWindowSize = async (size: { width: number; height: number }, phase: string) => {
      console.debug(`[capsule-sync] t=${Math.round(performance.now())} phase=${phase} ${current?.width}x${current?.height} -> ${size.width}x${size.height}`);
      current = size;
      try {
        await currentWindow().setSize(size, 'logical');
        if (stale()) return console.debug('[capsule-sync] skip stale');
      } catch (error) {
        console.warn(`[capsule-sync] ${phase} failed:`, error);
      }
    };
    // After the first show: grow at once, shrink 220 ms later when still smaller.
    const resize = (size: { width: number; height: number }) => {
      if (!current || (size.width === current.width && size.height === current.height)) return;
      if (size.width > current.width || size.height > current.height) {
        clearTimeout(shrinkTimer);
        void setWindowSize({ width: Math.max(size.width, current.width), height: Math.max(size.height, current.height) }, 'resize');
        return;
      }
      clearTimeout(shrinkTimer);
      shrinkTimer = setTimeout(() => {
        const latest = measureCapsule(frame.current);
        if (!stale() && current && (latest.width !== current.width || latest.height !== current.height)) void setWindowSize(latest, 'delayed-shrink');
      }, DELAYED_SHRINK_MS);
    };
    const place = async () => {
      const { width, height } = measureCapsule(frame.current);
      if (shown && current) return resize({ width, height });
      if (width < MIN_READY_WIDTH || shown || stale()) return;
      shown = true;
      current = { width, height };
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
      clearTimeout(shrinkTimer);
      observer?.disconnect();
    };
  }, [visible, showKey, frame]);
}
