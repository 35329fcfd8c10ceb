// Moving a window by its title bar: a press that travels 4 px starts the
// window service's native drag, and when that fails, the host's own drag.
import { useCallback, useEffect, useRef, type MouseEvent as ReactMouseEvent } from 'react';
import { startHostWindowDrag, startNativeDrag, thisWindowLabel } from '../bridge/window';

export const DRAG_THRESHOLD_PX = 4;

const INTERACTIVE_SELECTOR = [
  'button',
  'a',
  'input',
  'select',
  'textarea',
  'summary',
  'label',
  ...['button', 'link', 'checkbox', 'switch', 'radio', 'tab', 'option', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'combobox'].map(
    (role) => `[role="${role}"]`,
  ),
  '[contenteditable="true"]',
  '[data-no-drag]',
].join(',');

/** Whether a press on this element must not drag the window. */
export function isInteractiveTarget(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(INTERACTIVE_SELECTOR) !== null;
}

function elapsedSince(start: number): string {
  return (performance.now() - start).toFixed(1);
}

/** Starts a drag of this window; true when the window was moved by either drag. */
export async function startWindowDrag(label = thisWindowLabel()): Promise<boolean> {
  const start = performance.now();
  console.debug(`[window-drag] native start label=${label}`);
  try {
    await startNativeDrag(label);
    console.debug(`[window-drag] native completed label=${label} elapsed=${elapsedSince(start)}ms`);
    return true;
  } catch (error) {
    console.warn(
      `[window-drag] native start failed label=${label} elapsed=${elapsedSince(start)}ms; falling back to custom drag`,
      error,
    );
  }
  try {
    await startHostWindowDrag();
    console.debug(`[window-drag] custom fallback completed label=${label} elapsed=${elapsedSince(start)}ms`);
    return true;
  } catch (error) {
    console.error(`[window-drag] custom fallback start failed label=${label} elapsed=${elapsedSince(start)}ms`, error);
    return false;
  }
}

/** The mouse-down handler that starts a window drag once the pointer has moved 4 px. */
export function useWindowDragStart(onDragEnd?: () => void) {
  const stopWatching = useRef<(() => void) | null>(null);
  const onDragEndRef = useRef(onDragEnd);
  onDragEndRef.current = onDragEnd;

  useEffect(() => () => stopWatching.current?.(), []);

  return useCallback((event: ReactMouseEvent | MouseEvent) => {
    if (event.button !== 0 || isInteractiveTarget(event.target)) return;
    stopWatching.current?.();
    const startX = event.clientX;
    const startY = event.clientY;

    const onMove = (move: MouseEvent) => {
      if ((move.buttons & 1) === 0) return stop();
      if (Math.hypot(move.clientX - startX, move.clientY - startY) < DRAG_THRESHOLD_PX) return;
      stop();
      void startWindowDrag().then((moved) => {
        if (moved) onDragEndRef.current?.();
      });
    };
    const stop = () => {
      window.removeEventListener('mousemove', onMove, true);
      window.removeEventListener('mouseup', stop, true);
      window.removeEventListener('blur', stop);
      stopWatching.current = null;
    };
    window.addEventListener('mousemove', onMove, true);
    window.addEventListener('mouseup', stop, true);
    window.addEventListener('blur', stop);
    stopWatching.current = stop;
  }, []);
}
