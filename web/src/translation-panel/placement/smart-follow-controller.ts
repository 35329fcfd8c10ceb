// Smart follow: opens the panel beside the cursor on the side where it fits
// best, and keeps it where it is while the user reads, drags or works in it.
import { storeGet } from '../../shell/store';
import { panelBaseSize } from '../window/window-shell';
import type { WindowLifecycleRecord } from '../window/lifecycle';
import {
  applyPlacementOffset,
  evaluateManualLock,
  scoreCandidates,
  type Direction,
  type LockContext,
  type PlacementSource,
  type Point,
  type Rect,
} from './geometry';
import type { PlacementHost } from './host-deps';
import type { CursorInfo } from '../../host/cursor';

export type { CursorInfo };


export interface SmartFollowRequest {
  cursorPosition?: Point;
  source?: { hwnd?: number; pid?: number; process?: string };
  openIntent?: 'explicitOpen' | null;
}

export type InteractionKind = 'focus' | 'pointer' | 'input' | 'selection' | 'scroll';

function numberSetting(key: string): number {
  const value = storeGet<unknown>(key);
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function placementOffset(): Point {
  return { x: numberSetting('translation.windowOffsetX'), y: numberSetting('translation.windowOffsetY') };
}

const log = (event: string, details: unknown) => console.debug(`[smart-follow] ${event} ${JSON.stringify(details)}`);

export class SmartFollowController {
  manualLocked = false;
  lastContext: LockContext | null = null;
  lastPanelRect: Rect | null = null;
  lastDirection: Direction | null = null;
  lastManualMoveAt: number | null = null;
  private readonly interactions = new Map<string, Set<string>>();

  constructor(private readonly host: PlacementHost) {}

  setInteractionActive(kind: string, active: boolean, token?: string): void {
    const key = (token ?? '').trim() || kind;
    const set = this.interactions.get(kind) ?? new Set<string>();
    if (active) {
      set.add(key);
      this.interactions.set(kind, set);
      return;
    }
    set.delete(key);
    if (set.size === 0) this.interactions.delete(kind);
    else this.interactions.set(kind, set);
  }

  hasActiveInteraction(): boolean {
    return this.interactions.size > 0;
  }

  resetManualLock(): void {
    this.manualLocked = false;
    this.lastManualMoveAt = null;
  }

  async markManualMove(): Promise<void> {
    if (!this.lastContext) return;
    const now = this.host.now();
    this.manualLocked = true;
    this.lastManualMoveAt = now;
    this.lastContext.lastActivityAt = now;
    this.lastPanelRect = await this.currentPanelRect();
    log('manual-lock', { panelRect: this.lastPanelRect });
  }

  /** The panel's outer rectangle in logical pixels, or null when it cannot be read. */
  async currentPanelRect(): Promise<Rect | null> {
    try {
      if (!(await this.host.windowExists('translation'))) return null;
      const win = this.host.window('translation');
      const [position, size] = await Promise.all([win.outerPosition(), win.outerSize()]);
      const scale = await win.scaleFactor().catch(() => 1);
      return {
        x: Math.round(position.x / scale),
        y: Math.round(position.y / scale),
        width: Math.round(size.width / scale),
        height: Math.round(size.height / scale),
      };
    } catch {
      return null;
    }
  }

  private async panelHidden(): Promise<boolean> {
    try {
      if (!(await this.host.windowExists('translation'))) return true;
      return (await this.host.window('translation').isVisible()) === false;
    } catch {
      return false;
    }
  }

  private async panelSize(cursorScale: number): Promise<{ width: number; height: number }> {
    const base = panelBaseSize(numberSetting('translation.autoResizeMaxHeight'));
    if (base.width > 0 && base.height > 0) return base;
    try {
      if (!(await this.host.windowExists('translation'))) return { width: 400, height: 600 };
      const win = this.host.window('translation');
      const size = await win.outerSize();
      const scale = await win.scaleFactor().catch(() => cursorScale);
      const width = Math.round(size.width / scale);
      const h = Math.round(size.height / scale);
      return width > 0 && h > 0 ? { width, height: h } : { width: 400, height: 600 };
    } catch {
      return { width: 400, height: 600 };
    }
  }

  async show(request: SmartFollowRequest = {}): Promise<WindowLifecycleRecord> {
    const info = request.cursorPosition
      ? await this.host.invoke<CursorInfo>('get_cursor_info_for_point', { x: request.cursorPosition.x, y: request.cursorPosition.y })
      : await this.host.invoke<CursorInfo>('get_cursor_info');
    const scale = info.dpi_scale ? info.dpi_scale : 1;
    const cursor = { x: Math.round(info.x / scale), y: Math.round(info.y / scale) };
    const physical = { x: info.x, y: info.y };
    const source: PlacementSource = {
      hwnd: request.source?.hwnd ?? info.source_hwnd ?? null,
      pid: request.source?.pid ?? info.source_pid ?? null,
      process: request.source?.process ?? info.source_process ?? null,
    };
    const monitorKey = [info.monitor_x, info.monitor_y, info.monitor_width, info.monitor_height, info.dpi_scale].join(':');
    const workArea = {
      x: Math.round(info.monitor_x / scale),
      y: Math.round(info.monitor_y / scale),
      width: Math.round(info.monitor_width / scale),
      height: Math.round(info.monitor_height / scale),
    };
    const intent = request.openIntent ? { openIntent: request.openIntent } : {};

    if (this.hasActiveInteraction()) {
      if (!(await this.panelHidden())) {
        log('keep-interaction', { cursor, workArea });
        return this.keepShow(physical, intent);
      }
      // A panel that hid under the pointer or with a menu open never reports
      // the leave or the close: kept, its interactions would pin every later
      // panel to this place.
      log('drop-interactions-of-hidden-panel', { kinds: [...this.interactions.keys()] });
      this.interactions.clear();
    }
    if (this.manualLocked && this.lastContext) {
      const panelRect = (await this.currentPanelRect()) ?? this.lastPanelRect;
      const decision = evaluateManualLock(this.lastContext, cursor, source, monitorKey, panelRect, this.host.now());
      if (decision.keep) {
        log('keep-manual', {
          cursor,
          workArea,
          panelRect,
          threshold: decision.threshold,
          anchorDistance: Math.round(decision.anchorDistance),
          panelDistance: decision.panelDistance === null ? null : Math.round(decision.panelDistance),
        });
        return this.keepShow(physical, intent);
      }
      log('manual-unlock', {
        reason: decision.reason,
        cursor,
        workArea,
        panelRect,
        threshold: decision.threshold,
        anchorDistance: decision.anchorDistance,
        panelDistance: decision.panelDistance,
        elapsedMs: decision.elapsedMs,
      });
    }

    const size = await this.panelSize(scale);
    const offset = placementOffset();
    const candidates = scoreCandidates(cursor, workArea, size, this.lastDirection);
    const chosen = candidates[0];
    const target = applyPlacementOffset(chosen, offset, cursor, workArea);
    this.manualLocked = false;
    this.lastDirection = chosen.direction;
    this.lastPanelRect = target;
    this.lastContext = { anchor: cursor, source, monitorKey, workArea, lastActivityAt: this.host.now() };
    log('place', {
      cursor,
      workArea,
      panelSize: size,
      offset,
      direction: chosen.direction,
      target: { x: target.x, y: target.y },
      candidates: candidates.map((c) => ({ direction: c.direction, rect: c.rect, score: Math.round(c.score) })),
    });
    return this.host.invoke<WindowLifecycleRecord>('show_translation_near_cursor', {
      x: physical.x,
      y: physical.y,
      targetX: target.x,
      targetY: target.y,
      keepPosition: false,
      panelWidth: size.width,
      panelHeight: size.height,
      offsetX: 0,
      offsetY: 0,
      ...intent,
    });
  }

  private async keepShow(physical: Point, intent: Record<string, unknown>): Promise<WindowLifecycleRecord> {
    if (this.lastContext) this.lastContext.lastActivityAt = this.host.now();
    this.lastPanelRect = await this.currentPanelRect();
    return this.host.invoke<WindowLifecycleRecord>('show_translation_near_cursor', {
      x: physical.x,
      y: physical.y,
      targetX: null,
      targetY: null,
      keepPosition: true,
      panelWidth: null,
      panelHeight: null,
      offsetX: 0,
      offsetY: 0,
      ...intent,
    });
  }
}
