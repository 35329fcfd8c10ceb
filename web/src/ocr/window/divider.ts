// The divider between the image panel and the result column: the panel keeps
// at least 200 px and leaves the result column 300 px; dragged well below its
// minimum it closes, which turns the image panel setting off.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { localSet, storeSet, useLocalValue } from '../../shell/store';
import { OCR_SETTINGS } from '../constants';

export const IMAGE_PANEL_MIN_PX = 200;
export const RESULT_COLUMN_MIN_PX = 300;
export const HIDE_THRESHOLD_PX = 60;
export const IMAGE_RATIO_KEY = 'local.ocr.imageRatio';
const DEFAULT_RATIO = 0.5;

export type DividerMove = { kind: 'resize'; width: number } | { kind: 'hide' };

/** Where a panel of `proposed` px lands in a body `bodyWidth` px wide. */
export function dividerMove(bodyWidth: number, proposed: number): DividerMove {
  if (proposed < IMAGE_PANEL_MIN_PX - HIDE_THRESHOLD_PX) return { kind: 'hide' };
  return { kind: 'resize', width: clampPanelWidth(bodyWidth, proposed) };
}

export function clampPanelWidth(bodyWidth: number, width: number): number {
  const max = Math.max(IMAGE_PANEL_MIN_PX, bodyWidth - RESULT_COLUMN_MIN_PX);
  return Math.min(Math.max(width, IMAGE_PANEL_MIN_PX), max);
}

/** The stored share of the body, or the default when the stored value is unusable. */
export function normaliseRatio(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 && value < 1 ? value : DEFAULT_RATIO;
}

interface Drag {
  pointerId: number;
  startX: number;
  startWidth: number;
  bodyWidth: number;
  width: number;
}

/** The panel's width in px (null until the body is measured), and the divider's press handler. */
export function useImageDivider(body: RefObject<HTMLElement | null>, shown: boolean) {
  const ratio = normaliseRatio(useLocalValue<unknown>(IMAGE_RATIO_KEY));
  const [bodyWidth, setBodyWidth] = useState(0);
  const [dragWidth, setDragWidth] = useState<number | null>(null);
  const drag = useRef<Drag | null>(null);
  const stopListening = useRef<(() => void) | null>(null);

  useEffect(() => {
    const node = body.current;
    if (!node) return;
    const measure = () => setBodyWidth(node.getBoundingClientRect().width);
    measure();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, [body, shown]);

  const endDrag = useCallback(() => {
    stopListening.current?.();
    stopListening.current = null;
    drag.current = null;
    setDragWidth(null);
  }, []);

  // Switching the panel off (from anywhere) cancels a running drag.
  useEffect(() => {
    if (!shown) endDrag();
  }, [shown, endDrag]);
  useEffect(() => endDrag, [endDrag]);

  const onPointerDown = useCallback(
    (event: ReactPointerEvent<HTMLElement>) => {
      const node = body.current;
      if (event.button !== 0 || !node) return;
      event.preventDefault();
      const measured = node.getBoundingClientRect().width;
      const startWidth = clampPanelWidth(measured, ratio * measured);
      drag.current = { pointerId: event.pointerId, startX: event.clientX, startWidth, bodyWidth: measured, width: startWidth };
      setDragWidth(startWidth);
      const onMove = (move: PointerEvent) => {
        const current = drag.current;
        if (!current) return;
        const next = dividerMove(current.bodyWidth, current.startWidth + move.clientX - current.startX);
        if (next.kind === 'hide') {
          endDrag();
          void storeSet(OCR_SETTINGS.showImage, false);
          return;
        }
        current.width = next.width;
        setDragWidth(next.width);
      };
      const onUp = () => {
        const current = drag.current;
        endDrag();
        if (current && current.bodyWidth > 0) void localSet(IMAGE_RATIO_KEY, current.width / current.bodyWidth);
      };
      window.addEventListener('pointermove', onMove);
      window.addEventListener('pointerup', onUp);
      window.addEventListener('pointercancel', endDrag);
      stopListening.current = () => {
        window.removeEventListener('pointermove', onMove);
        window.removeEventListener('pointerup', onUp);
        window.removeEventListener('pointercancel', endDrag);
      };
    },
    [body, ratio, endDrag],
  );

  const width = dragWidth ?? (bodyWidth > 0 ? clampPanelWidth(bodyWidth, ratio * bodyWidth) : null);
  return { width, ratio, dragging: dragWidth !== null, onPointerDown };
}
