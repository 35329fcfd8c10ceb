// A ring drawn around an element to draw the eye to it, on a layer that
// covers the window and takes no pointer events.
import { useEffect, useState } from 'react';
import { create } from 'zustand';

export type FlashTone = 'default' | 'warning';

export const FLASH_DURATION_MS = 1_800;
export const SMOOTH_SCROLL_MS = 400;

interface Flash {
  id: number;
  target: Element;
  padding: number;
  tone: FlashTone;
  timer: ReturnType<typeof setTimeout>;
}

interface FlashState {
  flashes: Flash[];
  add: (flash: Flash) => void;
  remove: (id: number) => void;
}

const useFlashStore = create<FlashState>((set) => ({
  flashes: [],
  add: (flash) => set((state) => ({ flashes: [...state.flashes, flash] })),
  remove: (id) => set((state) => ({ flashes: state.flashes.filter((flash) => flash.id !== id) })),
}));

let nextFlashId = 1;

function removeFlash(id: number): void {
  const flash = useFlashStore.getState().flashes.find((item) => item.id === id);
  if (flash) clearTimeout(flash.timer);
  useFlashStore.getState().remove(id);
}

export interface FlashOptions {
  padding?: number;
  tone?: FlashTone;
  durationMs?: number;
}

/** Rings the target (replacing a ring still on it); returns the function that removes the ring. */
export function flashHighlight(target: Element, { padding = 4, tone = 'default', durationMs = FLASH_DURATION_MS }: FlashOptions = {}) {
  for (const flash of useFlashStore.getState().flashes) {
    if (flash.target === target) removeFlash(flash.id);
  }
  const id = nextFlashId++;
  const timer = setTimeout(() => removeFlash(id), durationMs);
  useFlashStore.getState().add({ id, target, padding, tone, timer });
  return () => removeFlash(id);
}

export function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

/** The scroll behaviour to use and how long the caller should wait for it. */
export function scrollBehaviour(requested: ScrollBehavior = 'smooth'): { behavior: ScrollBehavior; durationMs: number } {
  const behavior = requested === 'smooth' && prefersReducedMotion() ? 'auto' : requested;
  return { behavior, durationMs: behavior === 'smooth' ? SMOOTH_SCROLL_MS : 0 };
}

interface FlashFrame {
  id: number;
  left: number;
  top: number;
  width: number;
  height: number;
  radius: number;
  tone: FlashTone;
}

function measure(flash: Flash): FlashFrame {
  const box = flash.target.getBoundingClientRect();
  const radius = Number.parseFloat(getComputedStyle(flash.target).borderTopLeftRadius) || 0;
  return {
    id: flash.id,
    left: box.left - flash.padding,
    top: box.top - flash.padding,
    width: box.width + flash.padding * 2,
    height: box.height + flash.padding * 2,
    radius: radius + flash.padding,
    tone: flash.tone,
  };
}

export function HighlightFlashOverlay() {
  const flashes = useFlashStore((state) => state.flashes);
  const [frames, setFrames] = useState<FlashFrame[]>([]);

  useEffect(() => {
    const remeasure = () => {
      const current = useFlashStore.getState().flashes;
      for (const flash of current) if (!flash.target.isConnected) removeFlash(flash.id);
      setFrames(useFlashStore.getState().flashes.map(measure));
    };
    remeasure();
    if (flashes.length === 0) return;
    let frame = 0;
    const schedule = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(remeasure);
    };
    window.addEventListener('resize', schedule);
    window.addEventListener('scroll', schedule, true);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(schedule) : null;
    flashes.forEach((flash) => observer?.observe(flash.target));
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', schedule);
      window.removeEventListener('scroll', schedule, true);
      observer?.disconnect();
    };
  }, [flashes]);

  const reduced = prefersReducedMotion();
  return (
    <div className="vl-flash-layer" aria-hidden data-testid="highlight-flash-layer">
      {frames.map((frame) => (
        <div
          key={frame.id}
          className={`vl-flash-ring vl-flash-ring--${frame.tone}${reduced ? ' vl-flash-ring--still' : ''}`}
          style={{ left: frame.left, top: frame.top, width: frame.width, height: frame.height, borderRadius: frame.radius }}
        />
      ))}
    </div>
  );
}
