// The capsule's state in the light page: what the last accepted trigger said,
// and the show counter every asynchronous step compares with.
import { createStore } from 'zustand/vanilla';

import type { Point, Rect } from './placement';

/** The host's `capsule-trigger` payload (and `capsule.show`'s, which may ask for keyboard mode). */
export interface CapsuleTriggerPayload {
  text: string | null;
  cursor: Point;
  session_id: number | null;
  anchor_cursor: Point | null;
  release_cursor: Point | null;
  uia_event_cursor: Point | null;
  mouse_seq: number | null;
  monitor: Rect;
  dpi_scale: number | null;
  trigger: string;
  source_process: string;
  source_hwnd: number | null;
  source_pid: number | null;
  source_is_light_window: boolean;
  window_title: string;
  emitted_at_ms: number;
  capture_path: string;
  host_total_ms: number;
  keyboard_mode?: boolean;
}

export interface CapsuleState {
  visible: boolean;
  selectedText: string | null;
  showKey: number;
  ownerMouseSeq: number;
  cursorPosition: Point | null;
  dismissGuardPoints: Point[];
  monitorBounds: Rect | null;
  dpiScale: number;
  trigger: string;
  keyboardModeRequested: boolean;
  sourceProcess: string;
  sourceHwnd: number | null;
  sourcePid: number | null;
  windowTitle: string;
  triggerAt: number;
  triggerAtMs: number;
  deliveryMs: number;
  capturePath: string;
  hostTotalMs: number;
}

export const SELECTION_TRIGGERS = ['keyboard', 'drag-select', 'double-click', 'triple-click', 'shift-click-select', 'long-press'];

export function initialCapsuleState(): CapsuleState {
  return {
    visible: false,
    selectedText: null,
    showKey: 0,
    ownerMouseSeq: 0,
    cursorPosition: null,
    dismissGuardPoints: [],
    monitorBounds: null,
    dpiScale: 1,
    trigger: 'keyboard',
    keyboardModeRequested: false,
    sourceProcess: '',
    sourceHwnd: null,
    sourcePid: null,
    windowTitle: '',
    triggerAt: 0,
    triggerAtMs: 0,
    deliveryMs: 0,
    capturePath: '',
    hostTotalMs: 0,
  };
}

export const capsuleStore = createStore<CapsuleState>(() => initialCapsuleState());

function guardPoints(payload: CapsuleTriggerPayload): Point[] {
  const points: Point[] = [];
  for (const p of [payload.cursor, payload.anchor_cursor, payload.release_cursor]) {
    if (p && !points.some((q) => q.x === p.x && q.y === p.y)) points.push({ x: p.x, y: p.y });
  }
  return points;
}

export function showCapsule(payload: CapsuleTriggerPayload, now = performance.now()): CapsuleState {
  const previous = capsuleStore.getState();
  capsuleStore.setState({
    visible: true,
    selectedText: payload.text,
    showKey: previous.showKey + 1,
    ownerMouseSeq: typeof payload.mouse_seq === 'number' ? payload.mouse_seq : 0,
    cursorPosition: payload.cursor ?? null,
    dismissGuardPoints: guardPoints(payload),
    monitorBounds: payload.monitor ?? null,
    dpiScale: typeof payload.dpi_scale === 'number' && payload.dpi_scale > 0 ? payload.dpi_scale : 1,
    trigger: payload.trigger,
    keyboardModeRequested: payload.keyboard_mode === true,
    sourceProcess: payload.source_process ?? '',
    sourceHwnd: payload.source_hwnd ?? null,
    sourcePid: payload.source_pid ?? null,
    windowTitle: payload.window_title ?? '',
    triggerAt: now,
    triggerAtMs: payload.emitted_at_ms,
  });
  return capsuleStore.getState();
}

export function hideCapsuleState(): void {
  capsuleStore.setState({
    visible: false,
    selectedText: null,
    cursorPosition: null,
    dismissGuardPoints: [],
    trigger: 'keyboard',
    keyboardModeRequested: false,
    sourceProcess: '',
    windowTitle: '',
    sourceHwnd: null,
    sourcePid: null,
  });
}

export function resetCapsuleStoreForTests(): void {
  capsuleStore.setState(initialCapsuleState(), true);
}
