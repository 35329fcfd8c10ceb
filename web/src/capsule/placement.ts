// Where the light window's surfaces go, as pure functions of the cursor, the
// monitor's work area (screen pixels) and its DPI scale. Results are logical
// pixels, the unit of `position_and_show_light_window`.
import type { CapsulePosition } from './config';
import type { CursorInfo } from '../host/cursor';

export type { CursorInfo };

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

export const GAP = 14;
export const MARGIN = 8;
const DEFAULT_MONITOR: Rect = { x: 0, y: 0, width: 1920, height: 1080 };

function scaled(rect: Rect, scale: number): Rect {
  return { x: rect.x / scale, y: rect.y / scale, width: rect.width / scale, height: rect.height / scale };
}

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high));
}

/** Keeps a w × h box `margin` inside the monitor (the top-left edge wins when it cannot fit). */
export function clampIntoMonitor(p: Point, w: number, h: number, monitor: Rect, margin = MARGIN): Point {
  return {
    x: Math.max(monitor.x + margin, Math.min(p.x, monitor.x + monitor.width - w - margin)),
    y: Math.max(monitor.y + margin, Math.min(p.y, monitor.y + monitor.height - h - margin)),
  };
}

export interface CapsulePlacementInput {
  cursor: Point | null;
  monitor: Rect | null;
  dpiScale: number;
  position: CapsulePosition;
  width?: number;
  height?: number;
  offsetX?: number;
  offsetY?: number;
}

export function calcCapsulePosition(input: CapsulePlacementInput): Point {
  const s = input.dpiScale > 0 && Number.isFinite(input.dpiScale) ? input.dpiScale : 1;
  const w = input.width ?? 200;
  const h = input.height ?? 42;
  const c = { x: (input.cursor?.x ?? 0) / s, y: (input.cursor?.y ?? 0) / s };
  const m = scaled(input.monitor ?? DEFAULT_MONITOR, s);
  const ox = (input.offsetX ?? 0) / s;
  const oy = (input.offsetY ?? 0) / s;
  const bottom = m.y + m.height;
  const right = m.x + m.width;
  let x: number;
  let y: number;
  switch (input.position) {
    case 'above':
      x = c.x - w / 2;
      y = c.y - h - GAP;
      if (y < m.y + MARGIN) y = c.y + GAP;
      break;
    case 'right':
      x = c.x + GAP;
      y = c.y - h / 2;
      if (x + w > right - MARGIN) x = c.x - w - GAP;
      break;
    case 'left':
      x = c.x - w - GAP;
      y = c.y - h / 2;
      if (x < m.x + MARGIN) x = c.x + GAP;
      break;
    case 'fixed-bottom':
      return { x: m.x + (m.width - w) / 2 + ox, y: bottom - h - 32 + oy };
    default:
      x = c.x - w / 2;
      y = bottom - c.y >= h + GAP ? c.y + GAP : c.y - h - GAP;
  }
  return clampIntoMonitor({ x: x + ox, y: y + oy }, w, h, m);
}

/**
 * The mini panel's first place: centred under the cursor, above it when there
 * is no room. With `keepClear` (the looked-up word, screen pixels) the panel
 * goes below or above that word's line instead, so that neither the word nor
 * the line the pointer is on is covered.
 */
export function calcMiniPosition(cursor: Point | null, monitor: Rect | null, dpiScale: number, width: number, height: number, keepClear: Rect | null = null): Point {
  if (!cursor || !monitor) return { x: 100, y: 100 };
  const s = dpiScale > 0 ? dpiScale : 1;
  const c = { x: cursor.x / s, y: cursor.y / s };
  const m = scaled(monitor, s);
  const clear = keepClear ? scaled(keepClear, s) : null;
  const top = clear ? Math.min(clear.y, c.y) : c.y;
  const bottom = clear ? Math.max(clear.y + clear.height, c.y) : c.y;
  const y = m.y + m.height - bottom >= height + GAP ? bottom + GAP : top - height - GAP;
  return clampIntoMonitor({ x: c.x - width / 2, y }, width, height, m);
}

/**
 * The top of a shown mini panel whose height changes (logical pixels): a
 * panel above the word it keeps clear of keeps its bottom edge, so that it
 * grows upwards and never over the word; any other keeps its top.
 */
export function calcMiniResizeY(bounds: Rect, height: number, keepClear: Rect | null, monitor: Rect | null, dpiScale: number): number {
  const s = dpiScale > 0 ? dpiScale : 1;
  if (!keepClear || bounds.y + bounds.height > keepClear.y / s) return bounds.y;
  const low = monitor ? monitor.y / s + MARGIN : -Infinity;
  return Math.max(low, bounds.y + bounds.height - height);
}

/** The cursor record of `get_cursor_info`. */

function monitorOf(info: CursorInfo): Rect {
  return { x: info.monitor_x, y: info.monitor_y, width: info.monitor_width, height: info.monitor_height };
}

export const TOAST_CURSOR_GAP = 20;

/** The toast window: centred under the cursor, above it when it would reach the bottom margin. */
export function calcToastPosition(cursor: CursorInfo, w: number, h: number): Point {
  const s = cursor.dpi_scale > 0 ? cursor.dpi_scale : 1;
  const c = { x: cursor.x / s, y: cursor.y / s };
  const m = scaled(monitorOf(cursor), s);
  let y = c.y + TOAST_CURSOR_GAP;
  if (y + h > m.y + m.height - MARGIN) y = c.y - h - TOAST_CURSOR_GAP;
  return clampIntoMonitor({ x: c.x - w / 2, y }, w, h, m);
}

export const TRAY_POPUP_WIDTH = 200;

/** The tray menu: left of and above the cursor when there is room, else right of or below it. */
export function calcTrayPopupPosition(cursor: CursorInfo, height: number): Point {
  const s = cursor.dpi_scale > 0 ? cursor.dpi_scale : 1;
  const c = { x: cursor.x / s, y: cursor.y / s };
  const m = scaled(monitorOf(cursor), s);
  const x = c.x - m.x >= TRAY_POPUP_WIDTH + MARGIN ? c.x - TRAY_POPUP_WIDTH : c.x;
  const y = c.y - m.y >= height ? c.y - height : c.y;
  return { x: clamp(x, m.x + MARGIN, m.x + m.width - TRAY_POPUP_WIDTH - MARGIN), y: Math.max(y, m.y) };
}

export const PROMPT_WIDTH = 360;
export const PROMPT_HEIGHT = 168;

/**
 * The workflow prompt form: 24 px left of and 16 px below the trigger point.
 * The point is in screen pixels: it is divided by the DPI scale of the monitor
 * it lies on, and the form is kept inside that monitor's work area.
 */
export function calcPromptPosition(trigger: Point, dpiScale: number, workArea: Rect | null): Point {
  const s = dpiScale > 0 && Number.isFinite(dpiScale) ? dpiScale : 1;
  const p = { x: Math.round(trigger.x / s - 24), y: Math.round(trigger.y / s + 16) };
  if (!workArea) return { x: Math.max(0, p.x), y: Math.max(0, p.y) };
  const q = clampIntoMonitor(p, PROMPT_WIDTH, PROMPT_HEIGHT, scaled(workArea, s));
  return { x: Math.round(q.x), y: Math.round(q.y) };
}

/** The mini panel's target next to a highlight after a scope switch (rect and monitor in screen pixels). */
export function calculateMiniRepositionForHighlight(rect: Rect, current: Rect, monitor: Rect, dpiScale: number) {
  const s = dpiScale > 0 ? dpiScale : 1;
  const r = scaled(rect, s);
  const m = scaled(monitor, s);
  const { width, height } = current;
  const rectBottom = r.y + r.height;
  const spaceBelow = m.y + m.height - rectBottom;
  const spaceAbove = r.y - m.y;
  const below = rectBottom + 6;
  const above = r.y - height - 6;
  let y: number;
  if (spaceBelow >= height + 6) y = below;
  else if (spaceAbove >= height + 6) y = above;
  else y = spaceBelow >= spaceAbove ? below : above;
  const target = clampIntoMonitor({ x: r.x + r.width / 2 - width / 2, y }, width, height, m);
  const delta = { x: target.x - current.x, y: target.y - current.y };
  return {
    target: { x: target.x, y: target.y, width, height },
    diagnostics: {
      rawRect: rect,
      logicalRect: { ...r, bottom: rectBottom },
      rawMonitor: monitor,
      logicalMonitor: m,
      previous: current,
      targetPhysical: { x: Math.round(target.x * s), y: Math.round(target.y * s) },
      spaceAbove,
      spaceBelow,
      dpiScale: s,
      delta,
      willMove: Math.abs(delta.x) >= 2 || Math.abs(delta.y) >= 2,
    },
  };
}
