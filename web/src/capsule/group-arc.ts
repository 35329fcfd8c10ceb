// Where the executables of an `arc` group float below the group button: an
// arc of up to five buttons (three in a flat shape), and whether it fits.
import type { Point, Rect } from './placement';

const CENTRE_ANGLE = 90;
const MAX_SPREAD = 120;
const MIN_RADIUS = 30;
const MAX_RADIUS = 64;
const CLEARANCE = 6;
const EDGE_ROOM = 8;
const STAGE_ROOM = 32;
const THREE_SAG = 12;
const BOTTOM_RESERVE = 24;
const COMFORT_DISTANCE = 44.5;
const MAX_ARC_BUTTONS = 5;
export const ARC_ENTRY_STEP_MS = 55;
export const ARC_ENTRY_SHIFT_PX = 12;
export const ARC_FIRST_ENTRY_MS = 150;

export interface ArcLayout {
  /** The radius before clamping to 30..64. */
  rawRadius: number;
  radius: number;
  stage: { width: number; height: number };
  buttons: Array<{ left: number; top: number }>;
}

const rad = (deg: number) => (deg * Math.PI) / 180;

/** The spread between neighbours, in degrees. */
export function arcSpread(n: number, buttonPx: number): number {
  if (n <= 1) return 0;
  const chord = buttonPx + (n <= 3 ? 8 : 10);
  if (n === 2) return (2 * Math.asin(Math.min(1, chord / 60)) * 180) / Math.PI;
  return MAX_SPREAD / (n - 1);
}

export function arcLayout(n: number, buttonPx: number): ArcLayout {
  const s = buttonPx;
  const chord = s + (n <= 3 ? 8 : 10);
  const spread = arcSpread(n, s);
  const rawRadius = n <= 1 ? MIN_RADIUS : chord / (2 * Math.sin(rad(spread / 2)));
  const radius = Math.min(MAX_RADIUS, Math.max(MIN_RADIUS, rawRadius));
  if (n === 3) {
    const d = Math.sqrt(chord * chord - THREE_SAG * THREE_SAG);
    const width = 2 * d + s + STAGE_ROOM;
    return {
      rawRadius,
      radius,
      stage: { width, height: CLEARANCE + THREE_SAG + s + EDGE_ROOM },
      buttons: [
        { left: width / 2 - d - s / 2, top: CLEARANCE },
        { left: width / 2 - s / 2, top: CLEARANCE + THREE_SAG },
        { left: width / 2 + d - s / 2, top: CLEARANCE },
      ],
    };
  }
  const raw = Array.from({ length: n }, (_, i) => {
    const angle = rad(CENTRE_ANGLE + ((n - 1) / 2 - i) * spread);
    return { left: radius * (1 + Math.cos(angle)), top: radius * Math.sin(angle) - s / 2 };
  });
  const shift = Math.max(0, CLEARANCE - Math.min(...raw.map((b) => b.top)));
  const buttons = raw.map((b) => ({ left: b.left, top: b.top + shift }));
  return { rawRadius, radius, stage: { width: 2 * radius + STAGE_ROOM, height: Math.max(...buttons.map((b) => b.top)) + s + EDGE_ROOM }, buttons };
}

/** The largest distance from the anchor (the stage's top centre) to a button's centre. */
export function arcReach(layout: ArcLayout, buttonPx: number): number {
  const anchor = { x: layout.stage.width / 2, y: 0 };
  return Math.max(0, ...layout.buttons.map((b) => Math.hypot(b.left + buttonPx / 2 - anchor.x, b.top + buttonPx / 2 - anchor.y)));
}

/** Whether n buttons float in an arc; otherwise the group shows as a menu. Cursor and monitor in monitor pixels. */
export function arcFits(n: number, buttonPx: number, cursor?: Point | null, monitor?: Rect | null): boolean {
  if (n < 1 || n > MAX_ARC_BUTTONS) return false;
  const layout = arcLayout(n, buttonPx);
  if (layout.rawRadius > MAX_RADIUS) return false;
  if (arcReach(layout, buttonPx) > COMFORT_DISTANCE) return false;
  if (cursor && monitor) return monitor.y + monitor.height - cursor.y >= layout.stage.height + BOTTOM_RESERVE;
  return true;
}

/** A button's entry: its delay and the offset it starts from, along the line from the anchor. */
export function arcEntry(layout: ArcLayout, index: number, buttonPx: number): { delayMs: number; from: Point } {
  const b = layout.buttons[index];
  const dx = b.left + buttonPx / 2 - layout.stage.width / 2;
  const dy = b.top + buttonPx / 2;
  const length = Math.hypot(dx, dy) || 1;
  return { delayMs: index * ARC_ENTRY_STEP_MS, from: { x: (-dx / length) * ARC_ENTRY_SHIFT_PX, y: (-dy / length) * ARC_ENTRY_SHIFT_PX } };
}
