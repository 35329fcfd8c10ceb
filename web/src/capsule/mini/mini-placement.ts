// Sizes the mini panel's window to its content and places it by the cursor:
// the first show waits for content, later sizes keep the stored place. Every
// answer is checked against the show it belongs to.
import { useEffect, type RefObject } from 'react';
import { useStore } from 'zustand';

import { invoke } from '../../host';
import { storeGet } from '../../shell/store/settings-store';
import { logLightHide } from '../hide-log';
import { lightWindowMachine } from '../machine';
import { cursorWordHighlightRect } from '../../executables/cursorWordScope';
import { calcMiniPosition, calcMiniResizeY } from '../placement';
import { cleanupStaleShowAck, type WindowLifecycleRecord } from '../stale-show';
import { failMiniShow, markMiniShown, miniStore } from './mini-store';
import { isScopeRepositionAnimating } from './mini-reposition';

const FIRST_SHOW_MIN_HEIGHT = 50;
const MEASURE_RETRY_MS = 16;

const numberSetting = (key: string, fallback: number) => {
  const value = storeGet<unknown>(key);
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;
};

/** The window size for a content height: the configured width, the height within the configured range. */
export function miniWindowSize(contentHeight: number): { width: number; height: number } {
  const min = numberSetting('translation.miniMinHeight', 120);
  const max = Math.max(min, numberSetting('translation.miniMaxHeight', 320));
  return { width: numberSetting('translation.miniWidth', 320), height: Math.min(max, Math.max(min, Math.ceil(contentHeight))) };
}

async function staleAck(shown: WindowLifecycleRecord | null, reason: string): Promise<void> {
  const mini = miniStore.getState();
  if (mini.visible || (lightWindowMachine.state !== 'idle' && lightWindowMachine.state !== 'mini')) return;
  console.warn(`[mini] stale native show ack cleanup reason=${reason}`);
  logLightHide(`mini-stale-show-ack:${reason}`);
  await cleanupStaleShowAck(shown, `mini:${reason}`);
}

function contentHeight(container: HTMLElement): number {
  const top = container.getBoundingClientRect().top;
  let bottom = container.getBoundingClientRect().bottom;
  for (const popup of document.querySelectorAll<HTMLElement>('[data-capsule-portal]')) bottom = Math.max(bottom, popup.getBoundingClientRect().bottom);
  return bottom - top;
}

export function useMiniPlacement(container: RefObject<HTMLElement | null>): void {
  const visible = useStore(miniStore, (s) => s.visible);
  const showKey = useStore(miniStore, (s) => s.showKey);
  useEffect(() => {
    if (!visible) return;
    let cancelled = false;
    let busy = false;
    let last: { width: number; height: number } | null = null;
    const stale = () => cancelled || miniStore.getState().showKey !== showKey || !miniStore.getState().visible || lightWindowMachine.state !== 'mini';
    const firstShow = async (size: { width: number; height: number }, measured: number) => {
      const state = miniStore.getState();
      // A cursor lookup's card keeps clear of the word it shows and of its line.
      const word = cursorWordHighlightRect(state.cursorWord);
      const { x, y } = calcMiniPosition(state.cursorPosition, state.monitorBounds, state.dpiScale, size.width, size.height, word);
      console.debug(`[mini-size] phase=pre-show content=${measured.toFixed(1)} requested=${size.width}x${size.height} pos=(${x},${y})`);
      const started = performance.now();
      try {
        const shown = await invoke<WindowLifecycleRecord>('position_and_show_light_window', { label: 'capsule', ...size, x, y });
        if (stale()) return void staleAck(shown, cancelled ? 'effect-cancelled' : 'stale-session');
        if (markMiniShown({ x, y, ...size, dpiScale: state.dpiScale }, showKey)) {
          console.info(`[mini] positioned+shown in ${Math.round(performance.now() - started)}ms x=${x} y=${y}`);
        }
      } catch (error) {
        await failMiniShow('position_and_show_light_window failed', showKey, error);
      }
    };
    const resize = async (size: { width: number; height: number }, measured: number) => {
      const bounds = miniStore.getState().windowBounds;
      if (!bounds) {
        console.warn(`[mini-size] skip resize reason=no-window-bounds requested=${size.width}x${size.height}`);
        last = null;
        return;
      }
      if (isScopeRepositionAnimating()) {
        console.debug(`[mini-size] phase=pre-resize-during-anim content=${measured.toFixed(1)} requested=${size.width}x${size.height}`);
        await invoke('auto_resize_height', { label: 'capsule', toHeight: size.height }).catch((error) => console.warn('[mini] resize during animation failed:', error));
        miniStore.setState({ windowBounds: { ...bounds, ...size } });
        return;
      }
      const state = miniStore.getState();
      const y = calcMiniResizeY(bounds, size.height, cursorWordHighlightRect(state.cursorWord), state.monitorBounds, bounds.dpiScale);
      console.debug(`[mini-size] phase=pre-resize content=${measured.toFixed(1)} requested=${size.width}x${size.height} pos=(${bounds.x},${y})`);
      try {
        const shown = await invoke<WindowLifecycleRecord>('position_and_show_light_window', { label: 'capsule', ...size, x: bounds.x, y });
        if (stale()) return void staleAck(shown, cancelled ? 'resize-effect-cancelled' : 'resize-stale-session');
        miniStore.setState({ windowBounds: { ...bounds, ...size, y } });
      } catch (error) {
        if (miniStore.getState().showKey !== showKey) return;
        console.warn('[mini] resize position_and_show_light_window failed:', error);
        const { routeToastToMini } = await import('./mini-store');
        routeToastToMini({ level: 'error', message: 'Failed to resize mini panel' });
      }
    };
    const measure = async () => {
      const element = container.current;
      if (!element || busy || stale()) return;
      const measured = contentHeight(element);
      const phase = miniStore.getState().windowPhase;
      if (phase === 'opening' && measured < FIRST_SHOW_MIN_HEIGHT) return;
      const size = miniWindowSize(measured);
      if (last && last.width === size.width && last.height === size.height) return;
      last = size;
      busy = true;
      try {
        await (phase === 'opening' ? firstShow(size, measured) : resize(size, measured));
      } finally {
        busy = false;
      }
    };
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => void measure()) : null;
    if (container.current && observer) observer.observe(container.current);
    // A hidden webview may skip resize observations: measure on timers too.
    const retry = setInterval(() => void measure(), MEASURE_RETRY_MS * 4);
    void measure();
    return () => {
      cancelled = true;
      clearInterval(retry);
      observer?.disconnect();
    };
  }, [visible, showKey, container]);
}
