// A vertical scroll container with a hidden native scrollbar and a thin
// overlay thumb (3 px, 4 px on hover or while dragged) that can be dragged.
import { useCallback, useEffect, useRef, useState, type ReactNode, type Ref, type UIEvent } from 'react';
import { cn } from './cn';

export interface ScrollAreaProps {
  children: ReactNode;
  className?: string;
  viewportRef?: Ref<HTMLDivElement>;
  onScroll?: (event: UIEvent<HTMLDivElement>) => void;
}

export function ScrollArea({ children, className, viewportRef, onScroll }: ScrollAreaProps) {
  const viewport = useRef<HTMLDivElement | null>(null);
  const [thumb, setThumb] = useState({ top: 0, height: 0 });
  const [active, setActive] = useState(false);

  const update = useCallback(() => {
    const el = viewport.current;
    if (!el || el.scrollHeight <= el.clientHeight) {
      setThumb({ top: 0, height: 0 });
      return;
    }
    const height = Math.max(24, (el.clientHeight / el.scrollHeight) * el.clientHeight);
    const top = (el.scrollTop / (el.scrollHeight - el.clientHeight)) * (el.clientHeight - height);
    setThumb({ top, height });
  }, []);

  useEffect(() => {
    update();
    const el = viewport.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(update);
    observer.observe(el);
    for (const child of Array.from(el.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [update, children]);

  const setRefs = (el: HTMLDivElement | null) => {
    viewport.current = el;
    if (typeof viewportRef === 'function') viewportRef(el);
    else if (viewportRef) (viewportRef as { current: HTMLDivElement | null }).current = el;
  };

  const startDrag = (event: React.PointerEvent<HTMLDivElement>) => {
    const el = viewport.current;
    if (!el) return;
    event.preventDefault();
    const startY = event.clientY;
    const startTop = el.scrollTop;
    const ratio = el.scrollHeight / el.clientHeight;
    setActive(true);
    const move = (e: PointerEvent) => (el.scrollTop = startTop + (e.clientY - startY) * ratio);
    const up = () => {
      setActive(false);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  return (
    <div className={cn('vl-scroll-area', className)} style={{ position: 'relative', overflow: 'hidden' }}>
      <div
        ref={setRefs}
        className="vl-scroll-area__viewport"
        style={{ height: '100%', overflowY: 'auto', scrollbarWidth: 'none' }}
        onScroll={(event) => {
          update();
          onScroll?.(event);
        }}
      >
        {children}
      </div>
      {thumb.height > 0 ? (
        <div
          className="vl-scroll-area__thumb"
          data-active={active || undefined}
          onPointerDown={startDrag}
          style={{ position: 'absolute', right: 1, top: thumb.top, height: thumb.height, width: active ? 4 : 3, borderRadius: 4 }}
        />
      ) : null}
    </div>
  );
}
