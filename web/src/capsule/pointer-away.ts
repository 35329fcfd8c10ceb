// The capsule closes once the pointer has stayed away from it for the
// configured delay. Near the capsule (within 40 px) the timer only keeps
// watching every 250 ms; while an executable runs or a popup is hovered it
// starts over.
import { capsuleStore } from './capsule-store';
import { surfaceCoordinator } from './coordinator';
import { capsuleOwns, dismissCapsule } from './dismissal';
import { lightWindowMachine } from './machine';

export const PROTECTION_RADIUS = 40;
export const PROTECTION_RECHECK_MS = 250;

type Mode = 'dismiss-delay' | 'protection-observe';

export interface PointerAwayEnvironment {
  delayMs(): number;
  portalHover(): boolean;
  /** Whether the cursor is within 40 px of the capsule; null when it cannot be told. */
  cursorNearCapsule(): Promise<boolean | null>;
}

function log(message: string): void {
  console.debug(`[light-window-dismiss] ${message} mode=${lightWindowMachine.state} visible=${capsuleStore.getState().visible}`);
}

const quiet = (reason: string, delay: number) => reason === 'document-mousemove' || delay === PROTECTION_RECHECK_MS;

export class PointerAwayTimer {
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly env: PointerAwayEnvironment) {}

  get pending(): boolean {
    return this.timer !== undefined;
  }

  schedule(reason: string, delay = this.env.delayMs(), mode: Mode = 'dismiss-delay'): void {
    if (this.timer !== undefined) return;
    if (!quiet(reason, delay)) log(`schedule pointer-away reason=${reason} timeoutMs=${delay}`);
    this.start(reason, delay, mode);
  }

  cancel(reason: string): void {
    if (this.timer === undefined) return;
    clearTimeout(this.timer);
    this.timer = undefined;
    if (reason !== 'document-mousemove') log(`cancel pointer-away reason=${reason}`);
  }

  clear(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  private start(reason: string, delay: number, mode: Mode): void {
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.fire(reason, mode);
    }, delay);
  }

  private reschedule(reason: string, delay: number, mode: Mode = 'dismiss-delay'): void {
    if (!quiet(reason, delay)) log(`reschedule pointer-away reason=${reason} timeoutMs=${delay}`);
    this.clear();
    this.start(reason, delay, mode);
  }

  private busy(): 'executable-active' | 'portal-hover' | null {
    if (surfaceCoordinator.activeTransaction()?.surface === 'capsule') return 'executable-active';
    return this.env.portalHover() ? 'portal-hover' : null;
  }

  private async fire(reason: string, mode: Mode): Promise<void> {
    if (!capsuleOwns()) return log('skip pointer-away timeout reason=not-capsule-owner');
    const first = this.busy();
    if (first) return this.reschedule(first, this.env.delayMs());
    let inside: boolean | null;
    try {
      inside = this.env.portalHover() ? true : await this.env.cursorNearCapsule();
    } catch (error) {
      console.warn('[light-window-dismiss] pointer-away global cursor check failed:', error);
      inside = null;
    }
    if (!capsuleOwns()) return log('skip pointer-away timeout reason=stale-global-check');
    const again = this.busy();
    if (again) return this.reschedule(again, this.env.delayMs());
    if (inside === true) return this.reschedule(reason, PROTECTION_RECHECK_MS, 'protection-observe');
    if (inside === null) return this.reschedule(reason, this.env.delayMs());
    if (mode === 'protection-observe') return this.reschedule('left-protection-zone', this.env.delayMs());
    log(`fire pointer-away reason=${reason}`);
    await dismissCapsule();
  }
}

/** Whether a point (screen pixels) lies within `radius` of a rectangle given in logical window pixels. */
export function nearRect(
  cursor: { x: number; y: number },
  rect: { left: number; top: number; right: number; bottom: number },
  window: { x: number; y: number; scale: number },
  radius = PROTECTION_RADIUS,
): boolean {
  const grown = { left: rect.left - radius, top: rect.top - radius, right: rect.right + radius, bottom: rect.bottom + radius };
  const s = window.scale;
  const physical = { left: grown.left * s + window.x, top: grown.top * s + window.y, right: grown.right * s + window.x, bottom: grown.bottom * s + window.y };
  const logical = { left: (grown.left + window.x) * s, top: (grown.top + window.y) * s, right: (grown.right + window.x) * s, bottom: (grown.bottom + window.y) * s };
  const inside = (r: typeof grown) => cursor.x >= r.left && cursor.x <= r.right && cursor.y >= r.top && cursor.y <= r.bottom;
  return inside(physical) || inside(logical);
}
