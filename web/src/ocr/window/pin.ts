// Keeping the OCR window on top. The pinned flag lives at module level so the
// focus handler reads the newest value even right after a pin change: the
// window manager may drop "above" when the window is hidden, so every focus
// gain while pinned asks for it again.
import { useCallback, useEffect, useState } from 'react';
import { currentWindow, invoke } from '../../host';
import { ocrConstants } from '../constants';

let pinnedFlag = false;

export const isOcrWindowPinned = (): boolean => pinnedFlag;

/** Test hook: a new web view starts unpinned. */
export function resetOcrPinnedForTests(): void {
  pinnedFlag = false;
}

const setTopmost = (topmost: boolean) => invoke('set_window_topmost', { label: ocrConstants.WINDOW_LABEL, topmost });

/** Follows the stored pin at start and on every focus gain; `toggle` flips it (a failure keeps the state). */
export function useOcrPin(onToggleFailed: (error: unknown) => void) {
  const [pinned, setPinned] = useState(pinnedFlag);

  useEffect(() => {
    let alive = true;
    let stopFocus: (() => void) | null = null;
    invoke<boolean>('get_ocr_pinned')
      .then(async (value) => {
        if (!alive) return;
        pinnedFlag = value === true;
        setPinned(pinnedFlag);
        if (pinnedFlag) await setTopmost(true);
      })
      .catch((error) => console.warn('[ocr] read pinned failed:', error));
    currentWindow()
      .onFocusChanged((focused) => {
        if (focused && pinnedFlag) setTopmost(true).catch((error) => console.warn('[ocr] keep on top failed:', error));
      })
      .then((stop) => {
        if (alive) stopFocus = stop;
        else stop();
      })
      .catch((error) => console.warn('[ocr] focus listener failed:', error));
    return () => {
      alive = false;
      stopFocus?.();
    };
  }, []);

  const toggle = useCallback(async () => {
    const next = !pinnedFlag;
    try {
      await invoke('set_ocr_pinned', { pinned: next });
      await setTopmost(next);
      pinnedFlag = next;
      setPinned(next);
    } catch (error) {
      onToggleFailed(error);
    }
  }, [onToggleFailed]);

  return { pinned, toggle };
}
