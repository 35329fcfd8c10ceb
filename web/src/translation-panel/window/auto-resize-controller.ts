// Decides the translation window's height from its content's natural height:
// grows quickly, shrinks a little slower (or after a pause), animates with an
// ease-out curve and notices when the user resizes the window by hand.
export const DEFAULT_MIN_HEIGHT = 400;
export const DEFAULT_MAX_HEIGHT = 800;
const GROW_MS = 100;
const SHRINK_MS = 80;
const ECHO_WINDOW_MS = 250;
const ECHO_TOLERANCE = 3;
const STARTUP_QUIET_MS = 500;
const MIN_ANIMATED_CHANGE = 8;
const DEFERRED_SHRINK_MS = 400;
const OWN_HISTORY_MS = 2000;

export interface ResizeHost {
  setHeight: (height: number) => void;
  setMinSize: (height: number) => void;
  now?: () => number;
  scheduleFrame?: (callback: () => void) => void;
}

export type ResizeMode = 'auto' | 'manual';

export interface ResizeConfig {
  enabled: boolean;
  minH: number;
  maxH: number;
}

const clamp = (value: number, min: number, max: number) => Math.max(min, Math.min(value, max));

export class AutoResizeController {
  private host: ResizeHost | null = null;
  private mode: ResizeMode = 'auto';
  private enabled = false;
  private minH = DEFAULT_MIN_HEIGHT;
  private maxH = DEFAULT_MAX_HEIGHT;
  private currentH: number | null = null;
  private targetH: number | null = null;
  private lastSetH: number | null = null;
  private lastSetAt = -Infinity;
  private animation: { from: number; startedAt: number; duration: number } | null = null;
  private lastScale: number | null = null;
  private startedAt = 0;
  private ownHeights: Array<{ height: number; at: number }> = [];
  private pendingNatural: number | null = null;
  private measureFn: (() => number) | null = null;
  private deferTimer: ReturnType<typeof setTimeout> | null = null;
  private deferShrink = false;

  init(host: ResizeHost): void {
    this.host = host;
    this.startedAt = this.now();
  }

  private now(): number {
    return this.host?.now?.() ?? Date.now();
  }

  private frame(callback: () => void): void {
    const schedule = this.host?.scheduleFrame ?? ((cb: () => void) => requestAnimationFrame(() => cb()));
    schedule(callback);
  }

  registerMeasure(fn: (() => number) | null): void {
    this.measureFn = fn;
  }

  private measure(fallback: number): number {
    if (!this.measureFn) return fallback;
    try {
      return this.measureFn();
    } catch (error) {
      console.warn('[resize] measureFn threw', error);
      return fallback;
    }
  }

  private targetFor(natural: number): number {
    if (this.mode === 'auto') return clamp(natural, this.minH, this.maxH);
    const current = this.currentH ?? this.minH;
    return clamp(natural, current, Math.max(current, this.maxH));
  }

  private setHeight(height: number): void {
    const at = this.now();
    this.lastSetH = height;
    this.lastSetAt = at;
    this.currentH = height;
    this.recordOwn(height, at);
    this.host?.setHeight(height);
  }

  private recordOwn(height: number, at: number): void {
    this.ownHeights = this.ownHeights.filter((entry) => at - entry.at <= OWN_HISTORY_MS);
    this.ownHeights.push({ height, at });
  }

  private animateTo(target: number): void {
    const rounded = Math.round(target);
    if (this.animation && this.targetH === rounded) return;
    const from = this.currentH ?? rounded;
    const duration = rounded >= from ? GROW_MS : SHRINK_MS;
    console.debug(`[resize] startAnim ${from} → ${rounded} (mode=${this.mode} duration=${duration}ms)`);
    this.targetH = rounded;
    this.animation = { from, startedAt: this.now(), duration };
    const step = () => {
      const animation = this.animation;
      if (!animation || this.targetH !== rounded) return;
      const progress = Math.min(1, (this.now() - animation.startedAt) / animation.duration);
      const eased = 1 - (1 - progress) ** 3;
      this.setHeight(Math.round(animation.from + (rounded - animation.from) * eased));
      if (progress >= 1) {
        this.animation = null;
        return;
      }
      this.frame(step);
    };
    this.frame(step);
  }

  private cancelDeferred(): void {
    if (this.deferTimer) clearTimeout(this.deferTimer);
    this.deferTimer = null;
  }

  onContentChange(natural: number): void {
    if (!this.enabled) return;
    if (this.currentH === null) {
      this.pendingNatural = natural;
      return;
    }
    this.applyNatural(natural);
  }

  private applyNatural(natural: number): void {
    const current = this.currentH ?? natural;
    const target = Math.round(this.targetFor(natural));
    if (!this.animation && Math.abs(target - current) < MIN_ANIMATED_CHANGE) {
      this.targetH = target;
      return;
    }
    if (target >= current || !this.deferShrink) {
      this.cancelDeferred();
      this.animateTo(target);
      return;
    }
    this.cancelDeferred();
    this.deferTimer = setTimeout(() => {
      this.deferTimer = null;
      const height = this.measure(natural);
      const next = Math.round(this.targetFor(height));
      const now = this.currentH ?? next;
      if (next === now && next === this.targetH) return;
      if (!this.animation && Math.abs(next - now) < MIN_ANIMATED_CHANGE) {
        this.targetH = next;
        return;
      }
      console.debug(`[resize] deferred shrink fired naturalH=${height} → ${next}`);
      this.animateTo(next);
    }, DEFERRED_SHRINK_MS);
  }

  setDeferShrink(flag: boolean): void {
    this.deferShrink = flag;
    if (!flag && this.deferTimer) {
      this.cancelDeferred();
      const height = this.measure(this.currentH ?? this.minH);
      if (this.enabled) this.applyNatural(height);
    }
  }

  resetToAuto(natural: number, current?: number): void {
    this.cancelDeferred();
    if (current !== undefined) this.currentH = current;
    this.mode = 'auto';
    const target = clamp(Math.round(natural), this.minH, this.maxH);
    if (!this.enabled) {
      this.targetH = target;
      return;
    }
    console.debug(
      `[resize] resetToAuto target=${target} current=${this.currentH} min=${this.minH} max=${this.maxH} enabled=${this.enabled} pending=${this.pendingNatural} measure=${this.measureFn !== null}`,
    );
    if (target === this.currentH) this.targetH = target;
    else this.animateTo(target);
    const fresh = this.measureFn ? this.measure(0) : this.pendingNatural;
    this.pendingNatural = null;
    if (fresh !== null && fresh > 0) this.applyNatural(fresh);
  }

  onExternalResize(height: number, scale?: number): void {
    if (scale !== undefined) {
      if (this.lastScale === null) this.lastScale = scale;
      else if (scale !== this.lastScale) {
        this.lastScale = scale;
        this.currentH = height;
        return;
      }
    }
    const at = this.now();
    const echo =
      at - this.startedAt <= STARTUP_QUIET_MS ||
      this.animation !== null ||
      at - this.lastSetAt <= ECHO_WINDOW_MS ||
      (this.lastSetH !== null && Math.abs(height - this.lastSetH) <= ECHO_TOLERANCE) ||
      this.withinOwnRange(height, at);
    if (echo) {
      this.currentH = height;
      return;
    }
    console.debug(`[resize] onExternalResize → manual h=${height} (lastSetH=${this.lastSetH} echoDelta=${Math.round(at - this.lastSetAt)}ms)`);
    this.mode = 'manual';
    this.currentH = height;
    this.lastSetH = height;
  }

  private withinOwnRange(height: number, at: number): boolean {
    const recent = this.ownHeights.filter((entry) => at - entry.at <= OWN_HISTORY_MS).map((entry) => entry.height);
    if (recent.length === 0) return false;
    return height >= Math.min(...recent) - ECHO_TOLERANCE && height <= Math.max(...recent) + ECHO_TOLERANCE;
  }

  syncExternalSetSize(height: number): void {
    const at = this.now();
    this.lastSetH = height;
    this.lastSetAt = at;
    this.currentH = height;
    this.recordOwn(height, at);
  }

  computeInitialHeight(height: number): number {
    const measured = this.measure(0);
    const natural = measured > 0 ? Math.round(measured) : 0;
    return clamp(Math.max(Math.round(height), natural), this.minH, this.maxH);
  }

  updateConfig(config: Partial<ResizeConfig>): void {
    if (config.enabled !== undefined && config.enabled !== this.enabled) {
      this.enabled = config.enabled;
      if (this.enabled) this.mode = 'auto';
      else this.animation = null;
    }
    if (config.maxH !== undefined) this.maxH = config.maxH;
    if (config.minH !== undefined && config.minH !== this.minH) {
      this.minH = config.minH;
      this.host?.setMinSize(config.minH);
    }
    if (this.enabled && this.mode === 'auto' && this.currentH !== null) {
      const limited = clamp(this.currentH, this.minH, this.maxH);
      if (limited !== this.currentH) this.animateTo(limited);
    }
  }

  getState() {
    return {
      mode: this.mode,
      enabled: this.enabled,
      currentH: this.currentH,
      targetH: this.targetH,
      lastSetH: this.lastSetH,
      animating: this.animation !== null,
      minH: this.minH,
      maxH: this.maxH,
    };
  }

  dispose(): void {
    this.cancelDeferred();
    this.animation = null;
    this.host = null;
    this.measureFn = null;
  }
}
