// Closing the capsule on input outside the light window: the host's pointer
// sequences and dismiss events, keys, the after-execution dismissal and the
// hide itself. Every decision is logged; timers re-check ownership.
import { invoke } from '../host';
import { notifyUserError } from '../shell/notify';
import { capsuleStore, hideCapsuleState } from './capsule-store';
import { surfaceCoordinator, type SurfaceToken } from './coordinator';
import { logLightHide } from './hide-log';
import { lightWindowMachine } from './machine';
import { text } from './text';

export const SELECTION_RESELECT_MS = 700;
export const SELECTION_RESELECT_RADIUS = 48;
export const KEYBOARD_DISMISS_DELAY_MS = 32;
export const MENU_POINTER_DOWN_MS = 500;
export const OPENING_CHORD_MS = 250;
const BARE_MODIFIERS = ['Alt', 'AltGraph', 'Control', 'Fn', 'Meta', 'Shift', 'Symbol'];

export interface LightWindowDismissEvent {
  x?: number;
  y?: number;
  mouse_seq?: number | null;
  latest_mouse_seq?: number | null;
  emitted_at_ms?: number | null;
  source?: string;
  reason?: string;
  source_hwnd?: number | null;
  source_pid?: number | null;
  click_count?: number | null;
  pointer_sequence_reason?: string;
}

export interface PointerSequenceStartPayload {
  x: number;
  y: number;
  mouse_seq: number;
  emitted_at_ms?: number;
  source_hwnd?: number;
  source_pid?: number;
  click_count?: number;
  started_with_text_cursor?: boolean;
  started_on_capsule?: boolean;
  light_window_point_hit?: 'window-identity' | 'window-bounds' | 'outside';
  pointer_sequence_reason: 'new-sequence' | 'visible-light-window' | 'excess-click';
  light_window_input_disposition: 'dismiss-outside' | 'protect-inside-light-window' | 'pass-through';
}

const SEQUENCE_REASONS = ['new-sequence', 'visible-light-window', 'excess-click'];
const DISPOSITIONS = ['dismiss-outside', 'protect-inside-light-window', 'pass-through'];
const POINT_HITS = ['window-identity', 'window-bounds', 'outside'];

/** The payload of `light-window-pointer-sequence-start` when it passes every rule; else null. */
export function validatePointerSequenceStart(value: unknown): PointerSequenceStartPayload | null {
  if (!value || typeof value !== 'object') return null;
  const p = value as Record<string, unknown>;
  const isNum = (v: unknown) => typeof v === 'number' && Number.isFinite(v);
  const optNum = (v: unknown) => v === undefined || v === null || isNum(v);
  const optBool = (v: unknown) => v === undefined || v === null || typeof v === 'boolean';
  if (!isNum(p.x) || !isNum(p.y) || !isNum(p.mouse_seq)) return null;
  if (![p.emitted_at_ms, p.source_hwnd, p.source_pid, p.click_count].every(optNum)) return null;
  if (!optBool(p.started_with_text_cursor) || !optBool(p.started_on_capsule)) return null;
  if (p.light_window_point_hit != null && !POINT_HITS.includes(p.light_window_point_hit as string)) return null;
  if (!SEQUENCE_REASONS.includes(p.pointer_sequence_reason as string)) return null;
  if (!DISPOSITIONS.includes(p.light_window_input_disposition as string)) return null;
  return p as unknown as PointerSequenceStartPayload;
}

export function pointerStartAsDismiss(p: PointerSequenceStartPayload): LightWindowDismissEvent {
  return {
    x: p.x,
    y: p.y,
    mouse_seq: p.mouse_seq,
    latest_mouse_seq: p.mouse_seq,
    emitted_at_ms: p.emitted_at_ms,
    source: 'mouse',
    reason: 'pointer-sequence-start',
    source_hwnd: p.source_hwnd,
    source_pid: p.source_pid,
    click_count: p.click_count,
    pointer_sequence_reason: p.pointer_sequence_reason,
  };
}

function log(message: string): void {
  console.debug(`[light-window-dismiss] ${message} mode=${lightWindowMachine.state} visible=${capsuleStore.getState().visible}`);
}

export function capsuleOwns(): boolean {
  return capsuleStore.getState().visible && lightWindowMachine.state === 'capsule' && surfaceCoordinator.getState().exclusive?.surface === 'capsule';
}

/** The event was made before the capsule opened. */
export function isBeforeOwner(event: LightWindowDismissEvent): boolean {
  const capsule = capsuleStore.getState();
  if (typeof event.mouse_seq === 'number' && capsule.ownerMouseSeq > 0) return event.mouse_seq <= capsule.ownerMouseSeq;
  return typeof event.emitted_at_ms === 'number' && event.emitted_at_ms <= capsule.triggerAtMs;
}

/** A click back into the text just selected, shortly after the selection. */
export function isSelectionReselect(event: LightWindowDismissEvent): boolean {
  const capsule = capsuleStore.getState();
  if (event.source !== 'mouse') return false;
  if (event.reason === 'pointer-sequence-start' && SEQUENCE_REASONS.includes(event.pointer_sequence_reason ?? '')) return false;
  if (!['double-click', 'drag-select', 'triple-click'].includes(capsule.trigger)) return false;
  const sameWindow =
    event.source_hwnd != null && capsule.sourceHwnd != null
      ? event.source_hwnd === capsule.sourceHwnd
      : event.source_pid != null && capsule.sourcePid != null && event.source_pid === capsule.sourcePid;
  if (!sameWindow) return false;
  const x = event.x ?? NaN;
  const y = event.y ?? NaN;
  if (!capsule.dismissGuardPoints.some((p) => Math.hypot(p.x - x, p.y - y) <= SELECTION_RESELECT_RADIUS)) return false;
  if (typeof event.emitted_at_ms !== 'number' || capsule.triggerAtMs <= 0) return false;
  const age = event.emitted_at_ms - capsule.triggerAtMs;
  return age >= 0 && age <= SELECTION_RESELECT_MS;
}

function intentToken(event: LightWindowDismissEvent): SurfaceToken {
  if (event.source === 'mouse' && typeof event.mouse_seq === 'number') return surfaceCoordinator.pointerToken(event.mouse_seq);
  return surfaceCoordinator.newToken(event.source === 'keyboard' ? 'keyboard' : 'programmatic');
}

/** Dispatches the dismiss intent of an event; whether it closed `surface`. */
export function dispatchDismissIntent(event: LightWindowDismissEvent, surface: 'capsule' | 'workflow-prompt' = 'capsule') {
  const mouse = event.source === 'mouse';
  return surfaceCoordinator.dispatchDismiss(surface, {
    eventType: 'dismissIntent',
    intent: mouse ? 'outside-pointer' : 'explicit-close',
    token: intentToken(event),
    point: typeof event.x === 'number' && typeof event.y === 'number' ? { x: event.x, y: event.y } : undefined,
    hitSurface: mouse ? 'outside' : 'unknown',
  });
}

/** Page facts the decisions need that only the mounted page knows. */
export interface DismissEnvironment {
  portalHover(): boolean;
  /** A pointer-down on a capsule button or popup that this host event belongs to. */
  isMenuPointerDown(event: LightWindowDismissEvent): boolean;
  cancelPendingPrompt(): Promise<void>;
}

let keyboardTimer: ReturnType<typeof setTimeout> | undefined;

export function clearKeyboardTimer(): void {
  clearTimeout(keyboardTimer);
  keyboardTimer = undefined;
}

/** Hides the light window, with the framework's own hide as fallback; false when both fail. */
export async function hideLightWindow(fallbackHide: () => Promise<void>): Promise<boolean> {
  logLightHide('use-capsule-dismiss.hideCapsuleWindow');
  try {
    await invoke('hide_window', { label: 'capsule' });
    return true;
  } catch (error) {
    console.warn('[light-window-dismiss] hide_window failed, fallback to window.hide:', error);
  }
  try {
    await fallbackHide();
    return true;
  } catch (error) {
    console.warn('[light-window-dismiss] hide window failed:', error);
    notifyUserError(text('mainPanel.capsule.toast.hideFailed', 'Failed to close the capsule. Try again or restart the app.'), {
      dedupeKey: 'capsule-hide-window-failed',
    });
    return false;
  }
}

let fallbackHide: () => Promise<void> = async () => {
  throw new Error('no window interface');
};

export function setFallbackHide(fn: () => Promise<void>): void {
  fallbackHide = fn;
}

export async function dismissCapsule(): Promise<void> {
  clearKeyboardTimer();
  if (lightWindowMachine.state !== 'capsule') {
    log('skip dismiss reason=not-capsule-owner');
    return;
  }
  const showKey = capsuleStore.getState().showKey;
  log('hide window');
  const hidden = await hideLightWindow(fallbackHide);
  if (!hidden) {
    const capsule = capsuleStore.getState();
    if (capsule.visible && lightWindowMachine.state === 'capsule') {
      const token =
        capsule.ownerMouseSeq > 0
          ? surfaceCoordinator.pointerToken(capsule.ownerMouseSeq)
          : surfaceCoordinator.newToken(capsule.trigger === 'keyboard' ? 'keyboard' : 'programmatic');
      surfaceCoordinator.dispatch({ eventType: 'openSurface', surface: 'capsule', token });
    }
    return;
  }
  if (lightWindowMachine.state !== 'capsule' || capsuleStore.getState().showKey !== showKey) {
    log('skip dismiss-complete reason=owner-changed');
    return;
  }
  if (surfaceCoordinator.getState().exclusive?.surface === 'capsule') {
    surfaceCoordinator.dispatch({ eventType: 'closeSurface', surface: 'capsule', token: surfaceCoordinator.newToken(), reason: 'explicit-close' });
  }
  hideCapsuleState();
  lightWindowMachine.to('idle');
}

function documentDismiss(event: LightWindowDismissEvent): void {
  if (!capsuleOwns()) return;
  const { closed, decision } = dispatchDismissIntent(event);
  if (!closed) return log(`ignore document-dismiss reason=surface-${decision}`);
  log(`fire document-dismiss reason=${event.reason ?? 'unknown'}`);
  void dismissCapsule();
}

export function keyboardDismiss(event: LightWindowDismissEvent): void {
  if (event.source !== 'keyboard') return documentDismiss(event);
  if (!capsuleOwns()) return;
  clearKeyboardTimer();
  const showKey = capsuleStore.getState().showKey;
  keyboardTimer = setTimeout(() => {
    if (capsuleStore.getState().showKey !== showKey) return log('skip keyboard-dismiss reason=stale-trigger');
    documentDismiss(event);
  }, KEYBOARD_DISMISS_DELAY_MS);
  log(`schedule keyboard-dismiss reason=${event.reason ?? 'unknown'} timeoutMs=${KEYBOARD_DISMISS_DELAY_MS}`);
}

/** The `showKey` whose opening chord was already let through. */
let openingChordShowKey: number | null = null;

/**
 * A key pressed in the page while the capsule is visible: bare modifiers do
 * nothing; the first modified key right after a keyboard-triggered show is
 * the tail of the chord that opened it; any other key dismisses.
 */
export function handlePageKey(event: { key: string; altKey: boolean; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }, now = Date.now()): void {
  const capsule = capsuleStore.getState();
  if (!capsule.visible || BARE_MODIFIERS.includes(event.key)) return;
  const modified = event.altKey || event.ctrlKey || event.metaKey || event.shiftKey;
  const age = now - capsule.triggerAtMs;
  if (modified && capsule.trigger === 'keyboard' && capsule.triggerAtMs > 0 && age >= 0 && age <= OPENING_CHORD_MS && openingChordShowKey !== capsule.showKey) {
    openingChordShowKey = capsule.showKey;
    return log('ignore keyboard-dismiss reason=opening-chord');
  }
  keyboardDismiss({ source: 'keyboard', reason: 'key', emitted_at_ms: now });
}

async function promptOutside(event: LightWindowDismissEvent, env: DismissEnvironment, kind: 'outside-click' | 'pointer-start'): Promise<void> {
  const { closed } = dispatchDismissIntent(event, 'workflow-prompt');
  if (!closed) return log(`ignore workflow-prompt ${kind} reason=surface-unchanged`);
  log(`fire workflow-prompt ${kind}`);
  await env.cancelPendingPrompt();
}

/** `light-window-dismiss` from the host. */
export async function handleHostDismiss(event: LightWindowDismissEvent, env: DismissEnvironment): Promise<void> {
  const mouse = event.source === 'mouse';
  if (lightWindowMachine.state === 'workflow-prompt') {
    if (mouse && env.portalHover()) return log('ignore workflow-prompt outside-click reason=portal-hover');
    return promptOutside(event, env, 'outside-click');
  }
  if (event.source === 'keyboard') return keyboardDismiss(event);
  if (isBeforeOwner(event)) return log('ignore outside-click reason=before-capsule-owner');
  if (isSelectionReselect(event)) return log('ignore outside-click reason=selection-reselect-guard');
  if (!capsuleOwns()) return log('ignore outside-click reason=not-capsule-owner');
  if (mouse && env.isMenuPointerDown(event)) return log('ignore outside-click reason=menu-pointer-down');
  if (mouse && env.portalHover()) return log('ignore outside-click reason=portal-hover');
  const { closed, decision } = dispatchDismissIntent(event);
  if (!closed) return log(`ignore outside-click reason=surface-${decision}`);
  log('fire outside-click');
  await dismissCapsule();
}

/** `light-window-pointer-sequence-start` from the host. */
export async function handlePointerSequenceStart(raw: unknown, env: DismissEnvironment): Promise<void> {
  const payload = validatePointerSequenceStart(raw);
  if (!payload) {
    console.warn('[light-window-dismiss] ignore invalid pointer sequence payload');
    return;
  }
  const protectedReason = `light-window-${payload.light_window_input_disposition}-${payload.light_window_point_hit ?? 'unknown-hit'}`;
  const event = pointerStartAsDismiss(payload);
  if (lightWindowMachine.state === 'workflow-prompt') {
    if (payload.light_window_input_disposition === 'protect-inside-light-window') {
      return log(`ignore workflow-prompt pointer-start reason=${protectedReason}`);
    }
    return promptOutside(event, env, 'pointer-start');
  }
  if (isBeforeOwner(event)) return log('ignore pointer-start reason=before-capsule-owner');
  if (isSelectionReselect(event)) return log('ignore pointer-start reason=selection-reselect-guard');
  if (!capsuleOwns()) return log('ignore pointer-start reason=not-capsule-owner');
  if (
    payload.pointer_sequence_reason === 'visible-light-window' &&
    payload.light_window_input_disposition === 'dismiss-outside' &&
    payload.light_window_point_hit === 'outside' &&
    env.isMenuPointerDown(event)
  ) {
    return log('ignore pointer-start reason=menu-pointer-down');
  }
  if (payload.light_window_input_disposition === 'protect-inside-light-window') return log(`ignore pointer-start reason=${protectedReason}`);
  if (env.portalHover()) return log('ignore pointer-start reason=portal-hover');
  const { closed, decision } = dispatchDismissIntent(event);
  if (!closed) return log(`ignore pointer-start reason=surface-${decision}`);
  log('fire pointer-start');
  await dismissCapsule();
}
