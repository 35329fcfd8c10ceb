// The invocation record every run carries, and the one request through which
// executables ask the host for the current selection.
import { invoke } from '../host';
import type { ExecutableContext, InvocationRecord, Point, SelectionTarget } from './types';

/** A target counts when it names a window, a process id or a non-blank process. */
export function usableTarget(target: SelectionTarget | undefined | null): SelectionTarget | undefined {
  if (!target) return undefined;
  const has = !!target.hwnd || !!target.pid || (typeof target.process === 'string' && target.process.trim() !== '');
  return has ? target : undefined;
}

/** Whether the target names a window or a process id (a process name alone does not). */
export function hasTargetWindow(target: SelectionTarget | undefined | null): boolean {
  return !!target && (!!target.hwnd || !!target.pid);
}

export function targetFromContext(context: ExecutableContext): SelectionTarget | undefined {
  return usableTarget({
    hwnd: context.sourceHwnd ?? null,
    pid: context.sourcePid ?? null,
    process: context.sourceProcess ?? null,
    cursor: context.cursorPosition ?? null,
  });
}

/** The invocation of a plain context: trimmed text as primary input, target and pointer from the context. */
export function invocationFromContext(context: ExecutableContext, now = Date.now()): InvocationRecord {
  const text = typeof context.text === 'string' ? context.text.trim() : '';
  const selectionTarget = targetFromContext(context);
  const sourceSurface = typeof context.surfaceInteraction?.surface === 'string' ? context.surfaceInteraction.surface : undefined;
  return {
    primaryInput: text ? { kind: 'value', ioType: 'text', value: text } : { kind: 'absent' },
    ...(context.trigger ? { trigger: context.trigger } : {}),
    ...(selectionTarget ? { selectionTarget } : {}),
    ...(context.cursorPosition ? { pointerHint: context.cursorPosition } : {}),
    metadata: { invokedAt: now, depth: 0, ...(sourceSurface ? { sourceSurface } : {}) },
  };
}

/** The workflow-state key where a run's select-all leaves the text it selected (null: the target published none). */
export const SELECTED_ALL_TEXT = '__selectedAllText';

export interface SelectionCaptureRequest {
  consumer: 'shortcut' | 'translation' | 'executable' | 'workflow';
  intent?: string;
  trigger?: string;
  target?: SelectionTarget;
  cursor?: Point;
  requestedAt?: number;
  maxAgeMs?: number;
  /** Only a selection the target published at or after this time (ms since the epoch) counts. */
  publishedAfter?: number;
}

export interface SelectionCaptureAnswer {
  status: string;
  text?: string;
  reason?: string;
  target?: unknown;
  capturedAt?: number;
  capturePath?: string;
  [key: string]: unknown;
}

/** Asks the host for the current selection; a resolved answer that trims to nothing is reported unavailable. */
export async function requestSelectionCapture(request: SelectionCaptureRequest): Promise<SelectionCaptureAnswer> {
  const body: Record<string, unknown> = {
    consumer: request.consumer,
    requestedAt: request.requestedAt ?? Date.now(),
    maxAgeMs: request.maxAgeMs ?? 1500,
  };
  for (const key of ['intent', 'trigger', 'target', 'cursor', 'publishedAfter'] as const) if (request[key] !== undefined) body[key] = request[key];
  const answer = await invoke<SelectionCaptureAnswer>('resolve_selection_capture', { request: body });
  if (answer?.status !== 'resolved') return answer;
  const text = typeof answer.text === 'string' ? answer.text.trim() : '';
  if (!text) {
    return { status: 'unavailable', reason: 'CAPTURE_FAILED', target: answer.target, capturedAt: answer.capturedAt, capturePath: answer.capturePath };
  }
  return { ...answer, text };
}
