// Bringing up an application window, the translation panel by its placement
// mode: smart follow, near the cursor (placed by the host), or fixed.
import { storeGet } from '../../shell/store';
import type { WindowLifecycleRecord } from '../window/lifecycle';
import { fixedModeTarget, type Point } from './geometry';
import type { PlacementHost } from './host-deps';
import { placementOffset, type SmartFollowController } from './smart-follow-controller';

export interface ShowOptions {
  openIntent?: 'explicitOpen' | null;
}

const intentArgs = (options: ShowOptions) => (options.openIntent ? { openIntent: options.openIntent } : {});

export class WindowPlacement {
  private fixedMemory: { base: Point; applied: Point; offset: Point } | null = null;

  constructor(
    private readonly host: PlacementHost,
    readonly smartFollow: SmartFollowController,
  ) {}

  async showWindow(label: string, options: ShowOptions = {}): Promise<WindowLifecycleRecord | null> {
    if (label === 'main') {
      if (!(await this.host.windowExists(label))) return null;
      return this.host.invoke<WindowLifecycleRecord>('show_main_window');
    }
    const win = this.host.window(label);
    // Independent reads of the window, asked together: one host round trip
    // instead of three before the panel is placed.
    const [exists, minimized, focused] = await Promise.all([
      this.host.windowExists(label),
      win.isMinimized().catch(() => false),
      label === 'translation' ? win.isFocused().catch(() => false) : Promise.resolve(false),
    ]);
    if (!exists) return null;
    if (minimized) await win.unminimize().catch(() => {});
    if (label === 'translation') {
      const mode = storeGet<string>('translation.windowPosition');
      if (mode === 'smart-follow' || mode === 'near-cursor') {
        if (focused && !minimized) {
          return this.host.invoke<WindowLifecycleRecord>('get_window_lifecycle_state', { label }).catch(() => null);
        }
        if (mode === 'near-cursor') return this.showNearCursor(undefined, options);
        return this.smartFollow.show({ openIntent: options.openIntent ?? null });
      }
      if (mode === 'fixed') await this.applyFixedOffset();
    }
    const record = await this.host.invoke<WindowLifecycleRecord>('show_window_no_activate', {
      label,
      topmost: false,
      ...intentArgs(options),
    });
    await this.host.invoke('activate_window', { label });
    return record;
  }

  async showNearCursor(position: Point | undefined, options: ShowOptions = {}): Promise<WindowLifecycleRecord> {
    const point = position ?? (await this.host.invoke<Point>('get_cursor_position'));
    const offset = placementOffset();
    return this.host.invoke<WindowLifecycleRecord>('show_translation_near_cursor', {
      x: point.x,
      y: point.y,
      targetX: null,
      targetY: null,
      keepPosition: false,
      panelWidth: null,
      panelHeight: null,
      offsetX: offset.x,
      offsetY: offset.y,
      ...intentArgs(options),
    });
  }

  /** Fixed mode: moves the window by the offset from the place the user last left it, once. */
  private async applyFixedOffset(): Promise<void> {
    const offset = placementOffset();
    if (offset.x === 0 && offset.y === 0 && !this.fixedMemory) return;
    const win = this.host.window('translation');
    let outer: Point;
    try {
      outer = await win.outerPosition();
    } catch {
      return;
    }
    const windowScale = await win.scaleFactor().catch(() => 1);
    const outerSize = await win.outerSize().catch(() => null);
    const monitor = await this.host.monitorAt(outer.x, outer.y).catch(() => null);
    const scale = monitor?.scaleFactor || windowScale || 1;
    const current = { x: Math.round(outer.x / scale), y: Math.round(outer.y / scale) };
    const size = outerSize ? { width: Math.round(outerSize.width / scale), height: Math.round(outerSize.height / scale) } : null;
    const workArea = monitor
      ? {
          x: Math.round(monitor.workArea.position.x / monitor.scaleFactor),
          y: Math.round(monitor.workArea.position.y / monitor.scaleFactor),
          width: Math.round(monitor.workArea.size.width / monitor.scaleFactor),
          height: Math.round(monitor.workArea.size.height / monitor.scaleFactor),
        }
      : null;
    const { base, next } = fixedModeTarget(this.fixedMemory, current, offset, size, workArea);
    this.fixedMemory = { base, applied: next, offset };
    if (next.x !== current.x || next.y !== current.y) await win.setPosition(next, 'logical');
  }
}
