// The geometry of the OCR image view: fitting the image into the viewport,
// and zooming by wheel or buttons around the content's centre.

export const MIN_SCALE = 0.5;
export const MAX_SCALE = 10;
export const FIT_MARGIN_PX = 32;
export const ZOOM_ANIMATION_MS = 200;
export const BUTTON_ZOOM_OUT = 0.8;
export const BUTTON_ZOOM_IN = 1.25;
/** A press that moves less than this (squared px) is a click on a region, not a pan. */
export const CLICK_TOLERANCE_SQ_PX = 16;
export const REGION_FLASH_MS = 200;

export interface Fit {
  /** The content box at scale 1. */
  width: number;
  height: number;
  x: number;
  y: number;
}

/** The image fitted into a W×H viewport, leaving half the margin free on each side. */
export function fitImage(viewportWidth: number, viewportHeight: number, imageWidth: number, imageHeight: number): Fit | null {
  if (imageWidth <= 0 || imageHeight <= 0 || viewportWidth <= 0 || viewportHeight <= 0) return null;
  const f = Math.max(0, Math.min((viewportWidth - FIT_MARGIN_PX) / imageWidth, (viewportHeight - FIT_MARGIN_PX) / imageHeight));
  return {
    width: Math.round(imageWidth * f),
    height: Math.round(imageHeight * f),
    x: (viewportWidth - imageWidth * f) / 2,
    y: (viewportHeight - imageHeight * f) / 2,
  };
}

export const wheelFactor = (scale: number): number => Math.min(1.1 + 0.02 * scale, 1.25);

export const clampScale = (scale: number): number => Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));

/** The scale after one wheel step (up zooms in), or null when it would barely change. */
export function wheelScale(scale: number, deltaY: number): number | null {
  const factor = wheelFactor(scale);
  const next = clampScale(deltaY < 0 ? scale * factor : scale / factor);
  return Math.abs(next - scale) < 0.001 ? null : next;
}

export interface Transform {
  scale: number;
  x: number;
  y: number;
}

/** The position that keeps the content's centre where it is at the new scale. */
export function zoomAroundCentre(current: Transform, box: { width: number; height: number }, scale: number): Transform {
  const centreX = current.x + (box.width * current.scale) / 2;
  const centreY = current.y + (box.height * current.scale) / 2;
  return { scale, x: centreX - (box.width * scale) / 2, y: centreY - (box.height * scale) / 2 };
}

export const isClick = (dx: number, dy: number): boolean => dx * dx + dy * dy < CLICK_TOLERANCE_SQ_PX;

export const zoomPercent = (scale: number): string => `${Math.round(scale * 100)}%`;
