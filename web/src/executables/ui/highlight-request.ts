// One page-wide request to bring an element into view and flash it: the
// element registered under the requested id answers it.
import { useEffect, useRef, type RefObject } from 'react';

import { flashHighlight, scrollBehaviour } from '../../shell/components/highlight-flash';

let requested: string | null = null;
const listeners = new Set<() => void>();

export function requestHighlight(id: string): void {
  requested = id;
  for (const listener of listeners) listener();
}

export function pendingHighlight(): string | null {
  return requested;
}

/** Registers an element under an id: on a request it scrolls to the centre and flashes once settled. */
export function useHighlightTarget(id: string, element: RefObject<HTMLElement | null>): void {
  const idRef = useRef(id);
  idRef.current = id;
  useEffect(() => {
    const answer = () => {
      if (requested !== idRef.current || !element.current) return;
      requested = null;
      requestAnimationFrame(() => {
        const target = element.current;
        if (!target) return;
        const { behavior, durationMs } = scrollBehaviour('smooth');
        target.scrollIntoView({ block: 'center', inline: 'nearest', behavior });
        const flash = () => flashHighlight(target);
        if (durationMs > 0) setTimeout(flash, durationMs);
        else flash();
      });
    };
    listeners.add(answer);
    answer();
    return () => {
      listeners.delete(answer);
    };
  }, [element]);
}
