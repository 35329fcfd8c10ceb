// Closing the mini panel: outside clicks reported by the host (decided by
// the surface coordinator a tick later), Escape, and the dismissal itself.
import { invoke } from '../../host';
import { surfaceCoordinator, type SurfaceToken } from '../coordinator';
import { pointerStartAsDismiss, validatePointerSequenceStart, type LightWindowDismissEvent } from '../dismissal';
import { logLightHide } from '../hide-log';
import { lightWindowMachine } from '../machine';
import { miniStore, notifyActiveMiniPanelSessionClosed, resetMini, schedulePendingMiniDismiss } from './mini-store';

const INSIDE_TOLERANCE_PX = 2;

/** Page facts: portal hover, the editor's text to keep, the window's bounds when none are stored. */
export interface MiniDismissEnvironment {
  portalHover(): boolean;
  commitEdit(): void;
  windowBounds(): Promise<{ x: number; y: number; width: number; height: number; scale: number } | null>;
}

function log(message: string, event?: LightWindowDismissEvent): void {
  const state = miniStore.getState();
  const parts = [`[mini-dismiss] ${message} mode=${lightWindowMachine.state} visible=${state.visible}`, `session=${state.showKey}`];
  if (event) {
    if (event.mouse_seq != null) parts.push(`mouseSeq=${event.mouse_seq}`);
    if (event.latest_mouse_seq != null) parts.push(`latestMouseSeq=${event.latest_mouse_seq}`);
    if (event.source) parts.push(`source=${event.source}`);
    if (event.reason) parts.push(`dismissReason=${event.reason}`);
    if (typeof event.x === 'number' && typeof event.y === 'number') parts.push(`point=${event.x},${event.y}`);
  }
  console.debug(parts.join(' '));
}

const within = (x: number, y: number, r: { x: number; y: number; width: number; height: number }) =>
  x >= r.x - INSIDE_TOLERANCE_PX && x <= r.x + r.width + INSIDE_TOLERANCE_PX && y >= r.y - INSIDE_TOLERANCE_PX && y <= r.y + r.height + INSIDE_TOLERANCE_PX;

/** The stored bounds in screen pixels (logical bounds times their scale). */
function storedScreenBounds() {
  const b = miniStore.getState().windowBounds;
  return b ? { x: b.x * b.dpiScale, y: b.y * b.dpiScale, width: b.width * b.dpiScale, height: b.height * b.dpiScale } : null;
}

/** Whether a screen point lies on the shown panel (2 px tolerance). */
export async function pointInsideMini(x: number, y: number, env: MiniDismissEnvironment): Promise<boolean> {
  const stored = storedScreenBounds();
  if (stored) return within(x, y, stored);
  try {
    const w = await env.windowBounds();
    if (!w) return false;
    if (within(x, y, w)) return true;
    return w.scale !== 0 && w.scale !== 1 && within(x / w.scale, y / w.scale, w);
  } catch (error) {
    console.warn('[mini-dismiss] window bounds check failed:', error);
    return false;
  }
}

function pendingToken(event: LightWindowDismissEvent): SurfaceToken {
  if (typeof event.mouse_seq === 'number') return surfaceCoordinator.pointerToken(event.mouse_seq);
  if (typeof event.latest_mouse_seq === 'number') return surfaceCoordinator.pointerToken(event.latest_mouse_seq);
  return surfaceCoordinator.newToken(event.source === 'mouse' ? 'pointer' : 'programmatic');
}

async function handle(event: LightWindowDismissEvent, requireMatch: boolean, env: MiniDismissEnvironment): Promise<void> {
  const state = miniStore.getState();
  if (!state.visible) return log('ignore reason=already-dismissed', event);
  if (env.portalHover()) return log('ignore reason=portal-hover', event);
  if (typeof event.mouse_seq === 'number' && event.mouse_seq <= state.ownerMouseSeq) return log('ignore reason=before-owner', event);
  const start = surfaceCoordinator.lastPointerSequence();
  if (requireMatch && event.source === 'mouse' && event.mouse_seq !== start?.mouseSeq) return log('ignore reason=pointer-sequence-start-missing', event);
  const stored = storedScreenBounds();
  if (requireMatch && start && stored && within(start.x, start.y, stored)) return log('ignore reason=pointer-started-inside-mini', event);
  const inside = typeof event.x === 'number' && typeof event.y === 'number' ? await pointInsideMini(event.x, event.y, env) : false;
  if (surfaceCoordinator.getState().exclusive?.surface !== 'mini') return log('ignore reason=surface-not-mini', event);
  const showKey = state.showKey;
  log('schedule pending reason=outside-pointer', event);
  schedulePendingMiniDismiss(() => void firePending(event, inside, showKey, env));
}

async function firePending(event: LightWindowDismissEvent, inside: boolean, showKey: number, env: MiniDismissEnvironment): Promise<void> {
  const state = miniStore.getState();
  if (!state.visible || state.showKey !== showKey) return log('skip pending reason=mini-session-changed', event);
  if (surfaceCoordinator.getState().exclusive?.surface !== 'mini') return log('ignore reason=surface-not-mini (pending)', event);
  const hitSurface = inside ? 'mini' : 'outside';
  const { decision } = surfaceCoordinator.dispatchDismiss('mini', {
    eventType: 'dismissIntent',
    intent: 'outside-pointer',
    token: pendingToken(event),
    point: typeof event.x === 'number' && typeof event.y === 'number' ? { x: event.x, y: event.y } : undefined,
    hitSurface,
  });
  if (surfaceCoordinator.getState().exclusive?.surface === 'mini' || decision !== 'closed-exclusive') {
    return log(`ignore reason=surface-coordinator decision=${decision} hitSurface=${hitSurface} (pending)`, event);
  }
  log('fire pending reason=outside-pointer', event);
  env.commitEdit();
  await dismissMini('light-window-dismiss');
}

/** `light-window-dismiss` while the mini panel shows: needs the matching pointer start. */
export function handleMiniHostDismiss(event: LightWindowDismissEvent, env: MiniDismissEnvironment): Promise<void> {
  return handle(event, true, env);
}

/** `light-window-pointer-sequence-start` while the mini panel shows. */
export async function handleMiniPointerSequenceStart(raw: unknown, env: MiniDismissEnvironment): Promise<void> {
  const start = validatePointerSequenceStart(raw);
  if (!start) return console.warn('[mini-dismiss] ignore invalid pointer sequence payload');
  if (start.pointer_sequence_reason !== 'visible-light-window' && start.pointer_sequence_reason !== 'excess-click') return;
  if (start.light_window_input_disposition === 'protect-inside-light-window') return log('ignore reason=pointer-started-on-light-window');
  return handle(pointerStartAsDismiss(start), false, env);
}

/** Closes the panel: the session (unless it moves to the translation panel), the state, the window. */
export async function dismissMini(reason: string, { closeSession = true } = {}): Promise<void> {
  log(`hide reason=${reason}`);
  logLightHide('mini-panel.dismiss');
  const showKey = miniStore.getState().showKey;
  if (closeSession) await notifyActiveMiniPanelSessionClosed('dismiss').catch((error) => console.warn('[mini] notify panel session close failed:', error));
  // While the close was on its way, another surface (a new capsule, a toast,
  // a prompt) may have taken the window: it must not be hidden under it.
  if (miniStore.getState().showKey !== showKey) return log(`skip hide reason=light-window-taken dismissReason=${reason}`);
  resetMini();
  if (lightWindowMachine.state === 'mini') lightWindowMachine.to('idle');
  await Promise.allSettled([
    invoke('hide_window', { label: 'capsule' }),
    invoke('set_window_no_activate', { label: 'capsule' }),
    invoke('set_light_window_acrylic', { enabled: false }),
    invoke('hide_ocr_word_highlight'),
  ]);
}
