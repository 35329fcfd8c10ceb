// After a cursor-word scope switch the mini panel glides next to the new
// highlight; while it moves, its size changes keep the place the animation
// is heading for.
import { invoke } from '../../host';
import { storeGet } from '../../shell/store/settings-store';
import { calculateMiniRepositionForHighlight, type Rect } from '../placement';
import { miniStore } from './mini-store';

export const REPOSITION_DURATION_MS = 150;
const REPOSITION_SETTLE_MS = 30;

let repositioningUntil = 0;

export function isScopeRepositionAnimating(now = Date.now()): boolean {
  return now < repositioningUntil;
}

/** Moves the shown panel next to a highlight rectangle (screen pixels); false when nothing moved. */
export async function repositionMiniForHighlight(rect: Rect | null | undefined): Promise<boolean> {
  if (storeGet('translation.miniPanelRepositionOnScopeSwitch') === false || !rect) return false;
  const { windowBounds, monitorBounds } = miniStore.getState();
  if (!windowBounds || !monitorBounds) return false;
  const { target, diagnostics } = calculateMiniRepositionForHighlight(rect, windowBounds, monitorBounds, windowBounds.dpiScale);
  console.debug(`[cursor-word-mini-reposition] ${JSON.stringify(diagnostics)}`);
  if (!diagnostics.willMove) return false;
  miniStore.setState({ windowBounds: { ...windowBounds, x: target.x, y: target.y } });
  repositioningUntil = Date.now() + REPOSITION_DURATION_MS + REPOSITION_SETTLE_MS;
  try {
    await invoke('animate_light_window_position', {
      label: 'capsule',
      fromX: windowBounds.x,
      fromY: windowBounds.y,
      toX: target.x,
      toY: target.y,
      width: windowBounds.width,
      height: windowBounds.height,
      durationMs: REPOSITION_DURATION_MS,
    });
  } catch (error) {
    console.warn('[cursor-word] reposition mini failed:', error);
  }
  return true;
}
