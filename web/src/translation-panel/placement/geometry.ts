// Pure placement maths of the translation panel, in logical pixels.
export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type Direction = 'right-down' | 'right-up' | 'left-down' | 'left-up';

export const DIRECTIONS: readonly Direction[] = ['right-down', 'right-up', 'left-down', 'left-up'];
export const CURSOR_SAFETY_RADIUS = 32;
export const CONTENT_ANCHOR_OFFSET_Y = 48;
export const WORK_AREA_MARGIN = 16;
export const MANUAL_LOCK_TIMEOUT_MS = 90_000;

export interface Candidate {
  direction: Direction;
  rect: Rect;
  score: number;
}

const clampRange = (value: number, low: number, high: number) => (high < low ? low : Math.max(low, Math.min(value, high)));

export function distance(a: Point, b: Point): number {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

/** Distance from a point to the nearest point of a rectangle (0 inside). */
export function distanceToRect(point: Point, rect: Rect): number {
  const dx = Math.max(rect.x - point.x, 0, point.x - (rect.x + rect.width));
  const dy = Math.max(rect.y - point.y, 0, point.y - (rect.y + rect.height));
  return Math.hypot(dx, dy);
}

/** The rectangle moved inside the work area less its margin. */
export function clampToWorkArea(rect: Rect, workArea: Rect): Rect {
  const m = WORK_AREA_MARGIN;
  return {
    ...rect,
    x: clampRange(rect.x, workArea.x + m, workArea.x + workArea.width - m - rect.width),
    y: clampRange(rect.y, workArea.y + m, workArea.y + workArea.height - m - rect.height),
  };
}

/** True unless the rectangle lies wholly at or beyond the safety radius on some side of the cursor. */
export function overlapsCursorSafety(rect: Rect, cursor: Point): boolean {
  const r = CURSOR_SAFETY_RADIUS;
  return !(
    rect.x >= cursor.x + r ||
    rect.x + rect.width <= cursor.x - r ||
    rect.y >= cursor.y + r ||
    rect.y + rect.height <= cursor.y - r
  );
}

const isRight = (direction: Direction) => direction.startsWith('right-');
const isDown = (direction: Direction) => direction.endsWith('-down');

/** The four candidates scored, lowest score (best) first. */
export function scoreCandidates(
  cursor: Point,
  workArea: Rect,
  size: { width: number; height: number },
  lastDirection: Direction | null,
): Candidate[] {
  const candidates = DIRECTIONS.map((direction, index) => {
    const raw: Rect = {
      x: isRight(direction) ? cursor.x + CURSOR_SAFETY_RADIUS : cursor.x - CURSOR_SAFETY_RADIUS - size.width,
      y: cursor.y - CONTENT_ANCHOR_OFFSET_Y,
      width: size.width,
      height: size.height,
    };
    const rect = clampToWorkArea(raw, workArea);
    const score =
      (overlapsCursorSafety(rect, cursor) ? 1_000_000 : 0) +
      100 * distance(raw, rect) +
      distanceToRect(cursor, rect) -
      (direction === lastDirection ? 1000 : 0) +
      index;
    return { direction, rect, score };
  });
  return candidates.sort((a, b) => a.score - b.score);
}

/** Moves the chosen rectangle by the user's offset, stepping clear of the cursor again when needed. */
export function applyPlacementOffset(chosen: Candidate, offset: Point, cursor: Point, workArea: Rect): Rect {
  if (offset.x === 0 && offset.y === 0) return chosen.rect;
  let rect = clampToWorkArea({ ...chosen.rect, x: chosen.rect.x + offset.x, y: chosen.rect.y + offset.y }, workArea);
  if (!overlapsCursorSafety(rect, cursor)) return rect;
  const x = isRight(chosen.direction) ? cursor.x + CURSOR_SAFETY_RADIUS : cursor.x - CURSOR_SAFETY_RADIUS - rect.width;
  rect = clampToWorkArea({ ...rect, x }, workArea);
  if (!overlapsCursorSafety(rect, cursor)) return rect;
  const y = isDown(chosen.direction) ? cursor.y + CURSOR_SAFETY_RADIUS : cursor.y - CURSOR_SAFETY_RADIUS - rect.height;
  return clampToWorkArea({ ...rect, y }, workArea);
}

export interface PlacementSource {
  hwnd: number | null;
  pid: number | null;
  process: string | null;
}

const present = (value: number | null | undefined) => typeof value === 'number' && value !== 0;
const processName = (value: string | null | undefined) => {
  const name = (value ?? '').trim().toLowerCase();
  return name === '' ? null : name;
};

export function sameSource(a: PlacementSource, b: PlacementSource): boolean {
  if (present(a.hwnd) && present(b.hwnd)) return a.hwnd === b.hwnd;
  if (present(a.pid) && present(b.pid)) return a.pid === b.pid;
  const pa = processName(a.process);
  const pb = processName(b.process);
  if (pa !== null && pb !== null) return pa === pb;
  return false;
}

export interface LockContext {
  anchor: Point;
  source: PlacementSource;
  monitorKey: string;
  workArea: Rect;
  lastActivityAt: number;
}

export type UnlockReason = 'source' | 'monitor' | 'anchor-distance' | 'timeout' | 'panel-distance';

export interface LockDecision {
  keep: boolean;
  reason?: UnlockReason;
  threshold: number;
  anchorDistance: number;
  panelDistance: number | null;
  elapsedMs: number;
}

/** Whether a manual placement still holds for a show at `cursor`. */
export function evaluateManualLock(
  context: LockContext,
  cursor: Point,
  source: PlacementSource,
  monitorKey: string,
  panelRect: Rect | null,
  now: number,
): LockDecision {
  const threshold = clampRange(0.45 * Math.min(context.workArea.width, context.workArea.height), 360, 640);
  const anchorDistance = distance(context.anchor, cursor);
  const elapsedMs = now - context.lastActivityAt;
  const panelDistance = panelRect ? distanceToRect(cursor, panelRect) : null;
  const base = { threshold, anchorDistance, panelDistance, elapsedMs };
  if (!sameSource(context.source, source)) return { keep: false, reason: 'source', ...base };
  if (context.monitorKey !== monitorKey) return { keep: false, reason: 'monitor', ...base };
  if (anchorDistance > threshold) return { keep: false, reason: 'anchor-distance', ...base };
  if (elapsedMs > MANUAL_LOCK_TIMEOUT_MS) return { keep: false, reason: 'timeout', ...base };
  if (panelDistance === null) return { keep: true, ...base };
  if (panelDistance > threshold) return { keep: false, reason: 'panel-distance', ...base };
  return { keep: true, ...base };
}

/** Fixed mode: where the window goes given its memory, its current place and the offset. */
export function fixedModeTarget(
  memory: { base: Point; applied: Point; offset: Point } | null,
  current: Point,
  offset: Point,
  size: { width: number; height: number } | null,
  workArea: Rect | null,
): { base: Point; next: Point } {
  const base = memory && memory.applied.x === current.x && memory.applied.y === current.y ? memory.base : current;
  let next = { x: base.x + offset.x, y: base.y + offset.y };
  if (size && workArea) {
    next = {
      x: clampRange(next.x, workArea.x, workArea.x + workArea.width - size.width),
      y: clampRange(next.y, workArea.y, workArea.y + workArea.height - size.height),
    };
  }
  return { base, next };
}
