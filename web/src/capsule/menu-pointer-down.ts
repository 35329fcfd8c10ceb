// A press on a capsule button or inside one of its popups (a group's arc or
// menu, the "More" overflow) also reaches the host's mouse hook, which may
// take it for a click outside the light window while its idea of the
// window's bounds lags behind a popup that just grew the window. The host
// events of such a press belong to it and must not dismiss the capsule.
import type { LightWindowDismissEvent } from './dismissal';
import { MENU_POINTER_DOWN_MS } from './dismissal';

/** Executable buttons, group buttons and anything inside a popup of the bar. */
const MENU_TARGETS = '[data-executable-id], [data-group-button], [data-capsule-portal]';

/** Whether a pointer-down on `target` was on a button or popup of the capsule in `frame`. */
export function isCapsuleMenuTarget(target: EventTarget | null, frame: Element | null): boolean {
  if (!frame || !(target instanceof Element)) return false;
  const hit = target.closest(MENU_TARGETS);
  return hit !== null && frame.contains(hit);
}

/** The last pointer-down on a capsule button or popup and the host mouse sequence attributed to it. */
export class MenuPointerDown {
  private at: number | null = null;
  private mouseSeq: number | null = null;

  constructor(private readonly now: () => number = Date.now) {}

  /** A pointer-down on a capsule button or inside a popup: a new press, no sequence known yet. */
  record(): void {
    this.at = this.now();
    this.mouseSeq = null;
  }

  /**
   * Whether a host mouse event belongs to the recorded press: its sequence is
   * the attributed one, or it arrives within 500 ms of the press (its
   * sequence is then attributed, so later events of that press count too).
   */
  counts(event: LightWindowDismissEvent): boolean {
    const seq = typeof event.mouse_seq === 'number' ? event.mouse_seq : null;
    if (seq !== null && seq === this.mouseSeq) return true;
    if (this.at === null) return false;
    const age = this.now() - this.at;
    if (age < 0 || age > MENU_POINTER_DOWN_MS) return false;
    if (seq !== null) this.mouseSeq = seq;
    return true;
  }
}
