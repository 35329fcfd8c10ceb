// The image of the OCR window with its text regions and QR codes: fitted into
// the viewport, zoomed by wheel and buttons around its centre, panned by
// dragging; a click on a region copies its text.
import { Maximize, ZoomIn, ZoomOut } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { TransformComponent, TransformWrapper, type ReactZoomPanPinchRef } from 'react-zoom-pan-pinch';
import { invoke } from '../../host';
import { convertFileSrc } from '../../host/path';
import { recordOwnWrite } from '../../shell/components/clipboard';
import { useAppTranslation } from '../../shell/i18n';
import { toast } from '../../shell/notify/toast';
import type { OcrBBox, OcrRegion, QrCodeResult } from '../types';
import {
  BUTTON_ZOOM_IN,
  BUTTON_ZOOM_OUT,
  clampScale,
  fitImage,
  isClick,
  MAX_SCALE,
  MIN_SCALE,
  REGION_FLASH_MS,
  wheelScale,
  ZOOM_ANIMATION_MS,
  zoomAroundCentre,
  zoomPercent,
  type Fit,
  type Transform,
} from './imageView';

export interface OcrImageAreaProps {
  imagePath: string | null;
  width: number;
  height: number;
  regions: OcrRegion[] | null;
  qrCodes: QrCodeResult[] | null;
  overlay: boolean;
}

interface Box {
  id: string;
  bbox: OcrBBox;
  copyText: string;
  colour: string;
}

const REGION_COLOUR = '#3b82f6';
const QR_COLOUR = '#f59e0b';

function useViewportSize(element: React.RefObject<HTMLElement | null>) {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const node = element.current;
    if (!node) return;
    const measure = () => {
      const rect = node.getBoundingClientRect();
      setSize((current) => (current.width === rect.width && current.height === rect.height ? current : { width: rect.width, height: rect.height }));
    };
    measure();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, [element]);
  return size;
}

function RegionOverlay({ boxes, width, height, clickLabel }: { boxes: Box[]; width: number; height: number; clickLabel: string }) {
  const { t } = useAppTranslation();
  const [hovered, setHovered] = useState<string | null>(null);
  const [active, setActive] = useState<string | null>(null);
  const press = useRef<{ id: string; x: number; y: number } | null>(null);
  const flash = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (flash.current && clearTimeout(flash.current)), []);

  const copy = async (box: Box) => {
    try {
      recordOwnWrite(box.copyText);
      await invoke('write_clipboard', { text: box.copyText });
      setActive(box.id);
      if (flash.current) clearTimeout(flash.current);
      flash.current = setTimeout(() => setActive(null), REGION_FLASH_MS);
    } catch (error) {
      console.error('[ocr] region click writeClipboard failed:', error);
      toast.error(t('common.feedback.copyFailed'));
    }
  };
  const onDown = (box: Box) => (event: ReactPointerEvent) => {
    press.current = { id: box.id, x: event.clientX, y: event.clientY };
  };
  const onUp = (box: Box) => (event: ReactPointerEvent) => {
    const start = press.current;
    press.current = null;
    if (start?.id === box.id && isClick(event.clientX - start.x, event.clientY - start.y)) void copy(box);
  };

  return (
    <svg
      className="ocr-image-overlay"
      data-product-surface="ocr-image-overlay"
      viewBox={`0 0 ${width} ${height}`}
      preserveAspectRatio="none"
      style={{ position: 'absolute', inset: 0, width: '100%', height: '100%' }}
    >
      {boxes.map((box) => {
        const on = active === box.id;
        const over = hovered === box.id;
        return (
          <rect
            key={box.id}
            data-region={box.id}
            x={box.bbox.x}
            y={box.bbox.y}
            width={box.bbox.width}
            height={box.bbox.height}
            rx={2}
            fill={box.colour}
            fillOpacity={on ? 0.2 : over ? 0.08 : 0}
            stroke={box.colour}
            strokeOpacity={on || over ? 0.85 : 0.26}
            strokeWidth={1.5}
            vectorEffect="non-scaling-stroke"
            style={{ cursor: 'pointer', pointerEvents: 'all' }}
            onPointerEnter={() => setHovered(box.id)}
            onPointerLeave={() => setHovered((h) => (h === box.id ? null : h))}
            onPointerDown={onDown(box)}
            onPointerUp={onUp(box)}
          >
            <title>{clickLabel}</title>
          </rect>
        );
      })}
    </svg>
  );
}

export function OcrImageArea({ imagePath, width, height, regions, qrCodes, overlay }: OcrImageAreaProps) {
  const { t } = useAppTranslation();
  const viewport = useRef<HTMLDivElement>(null);
  const zoom = useRef<ReactZoomPanPinchRef | null>(null);
  const transform = useRef<Transform>({ scale: 1, x: 0, y: 0 });
  const [scale, setScale] = useState(1);
  const [hovering, setHovering] = useState(false);
  const size = useViewportSize(viewport);
  const fit: Fit | null = fitImage(size.width, size.height, width, height);
  const fitKey = fit ? `${imagePath}|${width}x${height}|${fit.width}x${fit.height}|${fit.x},${fit.y}` : null;

  const apply = useCallback((next: Transform, animate: boolean) => {
    transform.current = next;
    setScale(next.scale);
    void zoom.current?.setTransform(next.x, next.y, next.scale, animate ? ZOOM_ANIMATION_MS : 0, 'easeOut');
  }, []);
  const refit = useCallback(
    (animate: boolean) => {
      if (fit) apply({ scale: 1, x: fit.x, y: fit.y }, animate);
    },
    [apply, fit],
  );

  // A new image, size or viewport shows the whole image again at scale 1.
  const lastImage = useRef<string | null>(null);
  useEffect(() => {
    if (!fitKey) return;
    const imageKey = `${imagePath}|${width}x${height}`;
    if (lastImage.current !== imageKey || transform.current.scale === 1) refit(false);
    lastImage.current = imageKey;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [fitKey]);

  const zoomTo = useCallback(
    (next: number) => {
      if (!fit) return;
      apply(zoomAroundCentre(transform.current, fit, clampScale(next)), true);
    },
    [apply, fit],
  );

  // The page's wheel zoom replaces the viewport's scrolling (a passive listener could not stop it).
  useEffect(() => {
    const node = viewport.current;
    if (!node) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const next = wheelScale(transform.current.scale, event.deltaY);
      if (next !== null) zoomTo(next);
    };
    node.addEventListener('wheel', onWheel, { passive: false });
    return () => node.removeEventListener('wheel', onWheel);
  }, [zoomTo, imagePath]);

  // The viewport stays mounted without an image, so its size is known when one arrives.
  if (!imagePath) {
    return (
      <div ref={viewport} className="ocr-image-area" data-testid="ocr-image-area" data-product-surface="ocr-image-preview">
        <div className="ocr-image-placeholder" />
      </div>
    );
  }

  const boxWidth = width > 0 ? width : 100;
  const boxHeight = height > 0 ? height : 100;
  const boxes: Box[] = overlay
    ? [
        ...(regions ?? []).map((r, i) => ({ id: `ocr-${i}`, bbox: r.bbox, copyText: r.text, colour: REGION_COLOUR })),
        ...(qrCodes ?? []).map((q, i) => ({ id: `qr-${i}`, bbox: q.bbox, copyText: q.content, colour: QR_COLOUR })),
      ]
    : [];

  return (
    <div
      ref={viewport}
      className="ocr-image-area"
      data-testid="ocr-image-area"
      data-product-surface="ocr-image-preview"
      onPointerEnter={() => setHovering(true)}
      onPointerLeave={() => setHovering(false)}
      onDoubleClick={() => refit(true)}
    >
      <TransformWrapper
        ref={zoom}
        minScale={MIN_SCALE}
        maxScale={MAX_SCALE}
        initialScale={1}
        initialPositionX={fit?.x ?? 0}
        initialPositionY={fit?.y ?? 0}
        wheel={{ disabled: true }}
        doubleClick={{ disabled: true }}
        panning={{ velocityDisabled: true }}
        velocityAnimation={{ disabled: true }}
        onTransform={(_, state) => {
          transform.current = { scale: state.scale, x: state.positionX, y: state.positionY };
        }}
        onZoomStop={(ref) => setScale(ref.state.scale)}
      >
        <TransformComponent wrapperStyle={{ width: '100%', height: '100%' }}>
          <div className="ocr-image-frame" data-product-surface="ocr-image-content-frame" style={{ position: 'relative', width: fit?.width ?? 0, height: fit?.height ?? 0 }}>
            <img src={convertFileSrc(imagePath)} alt="" draggable={false} style={{ display: 'block', width: '100%', height: '100%' }} />
            {boxes.length > 0 && <RegionOverlay key={imagePath} boxes={boxes} width={boxWidth} height={boxHeight} clickLabel={t('ocr.clickToCopy')} />}
          </div>
        </TransformComponent>
      </TransformWrapper>
      <div className="ocr-zoom-controls" data-shown={hovering || undefined}>
        <button type="button" aria-label="zoom out" disabled={scale <= MIN_SCALE} onClick={() => zoomTo(transform.current.scale * BUTTON_ZOOM_OUT)}>
          <ZoomOut size={14} aria-hidden />
        </button>
        <span className="ocr-zoom-controls__value">{zoomPercent(scale)}</span>
        <button type="button" aria-label="zoom in" disabled={scale >= MAX_SCALE} onClick={() => zoomTo(transform.current.scale * BUTTON_ZOOM_IN)}>
          <ZoomIn size={14} aria-hidden />
        </button>
        <button type="button" aria-label="reset zoom" onClick={() => refit(true)}>
          <Maximize size={14} aria-hidden />
        </button>
      </div>
    </div>
  );
}
