// Loading work registered by pages; the shell shows a bar while any runs.
import { useEffect, useRef, useState } from 'react';
import { create } from 'zustand';

interface LoadingState {
  active: number;
  begin: () => () => void;
}

export const useLoadingWork = create<LoadingState>((set) => ({
  active: 0,
  begin: () => {
    let ended = false;
    set((state) => ({ active: state.active + 1 }));
    return () => {
      if (ended) return;
      ended = true;
      set((state) => ({ active: Math.max(0, state.active - 1) }));
    };
  },
}));

/** Registers loading work; answers the function that ends it. */
export function beginLoading(): () => void {
  return useLoadingWork.getState().begin();
}

export const LOADING_START_PERCENT = 30;
export const LOADING_CREEP_TARGET = 85;
export const LOADING_TICK_MS = 200;
export const LOADING_FADE_MS = 500;

/** 30 % at once, then 3 % of the way to 85 % every 200 ms; 100 % and a fade when done. */
export function useLoadingProgress(): { percent: number; visible: boolean } {
  const active = useLoadingWork((state) => state.active > 0);
  const [percent, setPercent] = useState(0);
  const [visible, setVisible] = useState(false);
  const wasActive = useRef(false);

  useEffect(() => {
    if (active) {
      wasActive.current = true;
      setVisible(true);
      setPercent(LOADING_START_PERCENT);
      const timer = setInterval(() => setPercent((p) => p + (LOADING_CREEP_TARGET - p) * 0.03), LOADING_TICK_MS);
      return () => clearInterval(timer);
    }
    if (!wasActive.current) return;
    wasActive.current = false;
    setPercent(100);
    const timer = setTimeout(() => setVisible(false), LOADING_FADE_MS);
    return () => clearTimeout(timer);
  }, [active]);

  return { percent, visible };
}
