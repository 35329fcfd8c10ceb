// Measures the capsule frame and places the light window by the cursor
// without taking the focus; one generation per show, stale answers ignored.
import { useEffect, type RefObject } from 'react';
import { useStore } from 'zustand';

import { invoke } from '../host';
import { storeGet } from '../shell/store/settings-store';
import { capsuleStore } from './capsule-store';
import { resolveConfig } from './config';
import { logLightHide } from './hide-log';
import { lightWindowMachine } from './machine';
import { calcCapsulePosition } from './placement';

const MIN_READY_WIDTH = 50;
const MEASURE_RETRY_MS = 16;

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
    const place = async () => {
      const box = frame.current?.getBoundingClientRect();
      const width = Math.ceil(box?.right ?? 0);
      const height = Math.ceil(box?.bottom ?? 0);
      if (width < MIN_READY_WIDTH || shown || stale()) return;
      shown = true;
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
        if (state.keyboardModeRequested) await invoke('activate_window', { label: 'capsule' });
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
      if (shown || cancelled) clearInterval(retry);
      else void place();
    }, MEASURE_RETRY_MS);
    void place();
    return () => {
      cancelled = true;
      clearInterval(retry);
      observer?.disconnect();
    };
  }, [visible, showKey, frame]);
}
