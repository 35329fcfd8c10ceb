// Coordinates of the screenshot overlay page: page pixels of one monitor's
// window against physical pixels of the virtual desktop.
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface ScreenshotMonitor {
  index: number;
  path: string;
  width: number;
  height: number;
  dpi: number;
  monitor_x: number;
  monitor_y: number;
}

export interface PendingScreenshotSession {
  session_id: number;
  initial_active_index: number;
  monitors: ScreenshotMonitor[];
}

export function toVirtualPoint(monitor: ScreenshotMonitor, x: number, y: number): Point {
  return { x: Math.round(monitor.monitor_x + x * monitor.dpi), y: Math.round(monitor.monitor_y + y * monitor.dpi) };
}

export function toPagePoint(monitor: ScreenshotMonitor, x: number, y: number): Point {
  return { x: (x - monitor.monitor_x) / monitor.dpi, y: (y - monitor.monitor_y) / monitor.dpi };
}

export function rectFromPoints(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

export function intersect(a: Rect, b: Rect): Rect | null {
  const left = Math.max(a.x, b.x);
  const top = Math.max(a.y, b.y);
  const right = Math.min(a.x + a.width, b.x + b.width);
  const bottom = Math.min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return null;
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export function monitorRect(m: ScreenshotMonitor): Rect {
  return { x: m.monitor_x, y: m.monitor_y, width: m.width, height: m.height };
}

export interface LayerBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** What the page shows: the full dim, four panels around the frame, the frame with its border widths. */
export interface OverlayLayers {
  fullDim: boolean;
  panels: LayerBox[] | null;
  frame: (LayerBox & { borders: { top: number; right: number; bottom: number; left: number } }) | null;
}

/**
 * The layers of one window: with a selection, the part on this monitor is
 * bright and framed on the edges that do not continue onto another monitor;
 * without one the active window is framed, the others dimmed.
 */
export function overlayLayers(monitor: ScreenshotMonitor, selection: Rect | null, active: boolean): OverlayLayers {
  const pageWidth = monitor.width / monitor.dpi;
  const pageHeight = monitor.height / monitor.dpi;
  if (!selection) {
    if (!active) return { fullDim: true, panels: null, frame: null };
    return {
      fullDim: false,
      panels: null,
      frame: { left: 0, top: 0, width: pageWidth, height: pageHeight, borders: { top: 2, right: 2, bottom: 2, left: 2 } },
    };
  }
  const visible = intersect(selection, monitorRect(monitor));
  if (!visible) return { fullDim: true, panels: null, frame: null };
  const a = toPagePoint(monitor, visible.x, visible.y);
  const b = toPagePoint(monitor, visible.x + visible.width, visible.y + visible.height);
  const x = a.x;
  const y = a.y;
  const w = b.x - a.x;
  const h = b.y - a.y;
  const borders = {
    left: selection.x < monitor.monitor_x ? 0 : 2,
    right: selection.x + selection.width > monitor.monitor_x + monitor.width ? 0 : 2,
    top: selection.y < monitor.monitor_y ? 0 : 2,
    bottom: selection.y + selection.height > monitor.monitor_y + monitor.height ? 0 : 2,
  };
  return {
    fullDim: false,
    panels: [
      { left: 0, top: 0, width: pageWidth, height: y },
      { left: 0, top: y + h, width: pageWidth, height: Math.max(0, pageHeight - y - h) },
      { left: 0, top: y, width: x, height: h },
      { left: x + w, top: y, width: Math.max(0, pageWidth - x - w), height: h },
    ],
    frame: { left: x, top: y, width: w, height: h, borders },
  };
}

/** The number N of a window labelled "screenshot-N"; 0 for any other label. */
export function windowNumber(label: string): number {
  const match = /^screenshot-(\d+)$/.exec(label);
  return match ? Number(match[1]) : 0;
}
