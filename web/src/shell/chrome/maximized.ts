// The window's maximised state, asked from the host and refreshed 150 ms
// after the last resize. Sequence numbers let only the newest answer count.
import { useCallback, useEffect, useRef, useState } from 'react';
import { getWindowFrameState, thisWindowLabel, toggleWindowMaximize } from '../bridge/window';

export const RESIZE_SETTLE_MS = 150;

export function useMaximizedState(enabled: boolean, onChange?: (maximized: boolean) => void) {
  const [maximized, setMaximized] = useState(false);
  const sequence = useRef(0);

  const refresh = useCallback(async () => {
    const mine = ++sequence.current;
    try {
      const state = await getWindowFrameState(thisWindowLabel());
      if (mine === sequence.current && state && typeof state.maximized === 'boolean') setMaximized(state.maximized);
    } catch {
      // A host that cannot answer leaves the state as it was.
    }
  }, []);

  useEffect(() => {
    if (!enabled) {
      sequence.current += 1;
      setMaximized(false);
      return;
    }
    void refresh();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onResize = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void refresh(), RESIZE_SETTLE_MS);
    };
    window.addEventListener('resize', onResize);
    return () => {
      if (timer) clearTimeout(timer);
      window.removeEventListener('resize', onResize);
    };
  }, [enabled, refresh]);

  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  useEffect(() => onChangeRef.current?.(maximized), [maximized]);

  const toggle = useCallback(async () => {
    const mine = ++sequence.current;
    try {
      const state = await toggleWindowMaximize(thisWindowLabel());
      if (mine === sequence.current && state && typeof state.maximized === 'boolean') setMaximized(state.maximized);
    } catch (error) {
      console.error('[window-header] toggle maximize failed', error);
    }
  }, []);

  return { maximized, toggle };
}
