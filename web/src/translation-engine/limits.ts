// Input length limits with their warning, and the checks that tell an
// asynchronous request whether the translation window still wants it.
import { invoke } from '../host';
import { notifyUserError } from '../shell/notify/notify-user-error';

export type LimitKind = 'safety' | 'entry';
export type LimitScope = 'active-input' | 'lookup-input' | 'lookup-context' | 'clipboard-monitor';

export type LimitCheck =
  | { allowed: true }
  | { allowed: false; actualChars: number; kind: LimitKind; maxChars: number; scope: LimitScope };

export const DEFAULT_SAFETY_MAX_CHARS = 200_000;

export function checkInputLimit(input: { text: string; maxChars: unknown; kind: LimitKind; scope: LimitScope }): LimitCheck {
  const limit = typeof input.maxChars === 'number' ? Math.floor(input.maxChars) : NaN;
  if (!Number.isFinite(limit) || limit <= 0) return { allowed: true };
  if (input.text.length <= limit) return { allowed: true };
  return { allowed: false, actualChars: input.text.length, kind: input.kind, maxChars: limit, scope: input.scope };
}

const SCOPE_TEXT: Record<LimitScope, string> = {
  'clipboard-monitor': '剪贴板文本',
  'lookup-input': '查词文本',
  'lookup-context': '查词上下文',
  'active-input': '翻译文本',
};

export function notifyInputLimit(refusal: Extract<LimitCheck, { allowed: false }>): void {
  const which = refusal.kind === 'safety' ? '全局安全上限' : '入口限制';
  const limit = refusal.maxChars.toLocaleString();
  const length = refusal.actualChars.toLocaleString();
  notifyUserError(`${SCOPE_TEXT[refusal.scope]}过长，已超过${which}（最多 ${limit} 字符，当前 ${length}）。`, {
    level: 'warning',
    dedupeKey: `translation.inputLimit.${refusal.kind}.${refusal.scope}`,
  });
}

/** Checks the safety limit of a scope and warns when the text is over it. */
export function passesSafetyLimit(text: string, maxChars: unknown, scope: LimitScope): boolean {
  const check = checkInputLimit({ text, maxChars, kind: 'safety', scope });
  if (!check.allowed) notifyInputLimit(check);
  return check.allowed;
}

// ---- the translation window ----

export interface TranslationRuntimeState {
  label: 'translation';
  visible: boolean;
  focused: boolean;
  maximized: boolean;
  pinned: boolean;
}

export interface WindowLifecycleRecord {
  label: string;
  version: number;
  intent: 'show' | 'hide';
  openIntent?: 'explicitOpen';
  settlingUntilMs?: number;
}

const LABEL = 'translation';

export async function getTranslationRuntimeState(logPrefix: string): Promise<TranslationRuntimeState> {
  try {
    // Two independent host reads: asked together, they cost one round trip.
    const [frame, pinned] = await Promise.all([
      invoke<{ visible?: boolean; focused?: boolean; maximized?: boolean }>('get_window_frame_state', { label: LABEL }),
      invoke<boolean>('get_translation_pinned'),
    ]);
    return { label: LABEL, visible: !!frame.visible, focused: !!frame.focused, maximized: !!frame.maximized, pinned: !!pinned };
  } catch (error) {
    console.warn(`${logPrefix} runtime state check failed:`, error);
    return { label: LABEL, visible: true, focused: true, maximized: false, pinned: true };
  }
}

async function readLifecycleRecord(logPrefix: string): Promise<{ ok: true; record: WindowLifecycleRecord | null } | { ok: false }> {
  try {
    return { ok: true, record: (await invoke<WindowLifecycleRecord | null>('get_window_lifecycle_state', { label: LABEL })) ?? null };
  } catch (error) {
    console.warn(`${logPrefix} lifecycle state check failed:`, error);
    return { ok: false };
  }
}

const isHeld = (state: TranslationRuntimeState) => state.visible && (state.focused || state.pinned);
const isExplicitOpenShow = (record: WindowLifecycleRecord | null) => record?.intent === 'show' && record.openIntent === 'explicitOpen';
const isSettling = (record: WindowLifecycleRecord | null) =>
  isExplicitOpenShow(record) && typeof record?.settlingUntilMs === 'number' && record.settlingUntilMs > Date.now();

export function isTranslationStillOpenWith(state: TranslationRuntimeState, record: WindowLifecycleRecord | null): boolean {
  return isHeld(state) || (state.visible && !state.pinned && isExplicitOpenShow(record));
}

export async function isTranslationStillOpen(state: TranslationRuntimeState, logPrefix: string): Promise<boolean> {
  if (isHeld(state)) return true;
  const read = await readLifecycleRecord(logPrefix);
  return isTranslationStillOpenWith(state, read.ok ? read.record : null);
}

export async function isBlurPendingCancel(state: TranslationRuntimeState, logPrefix: string): Promise<boolean> {
  if (!state.visible || state.focused || state.pinned) return false;
  const read = await readLifecycleRecord(logPrefix);
  return !isSettling(read.ok ? read.record : null);
}

export async function hideTranslationAfterCancelledShow(logPrefix: string): Promise<void> {
  try {
    await invoke('hide_window', { label: LABEL });
  } catch (error) {
    console.warn(`${logPrefix} native hide after cancelled show failed:`, error);
  }
}

async function guardedHide(current: WindowLifecycleRecord, logPrefix: string): Promise<void> {
  if (current.label !== LABEL) return;
  try {
    await invoke('hide_window_if_lifecycle_current', { label: LABEL, expectedVersion: current.version, expectedIntent: current.intent });
  } catch (error) {
    console.warn(`${logPrefix} native guarded hide after stale show failed:`, error);
  }
}

const isLaterHide = (record: WindowLifecycleRecord, current: WindowLifecycleRecord) =>
  current.label === record.label && current.version !== record.version && current.intent === 'hide';

const isSameShow = (record: WindowLifecycleRecord, current: WindowLifecycleRecord | null) =>
  !!current && current.label === record.label && current.version === record.version && current.intent === record.intent && current.intent === 'show';

export async function isShowStillCurrent(record: WindowLifecycleRecord | null | undefined, logPrefix: string): Promise<boolean> {
  if (!record) return true;
  const read = await readLifecycleRecord(logPrefix);
  return !read.ok || isSameShow(record, read.record);
}

export async function isShowStale(record: WindowLifecycleRecord | null | undefined, logPrefix: string): Promise<boolean> {
  if (!record) return false;
  const read = await readLifecycleRecord(logPrefix);
  if (!read.ok || isSameShow(record, read.record)) return false;
  if (read.record && isLaterHide(record, read.record)) await guardedHide(read.record, logPrefix);
  return true;
}

export async function hideIfSupersededByHide(record: WindowLifecycleRecord | null | undefined, logPrefix: string): Promise<boolean> {
  if (!record) return false;
  const read = await readLifecycleRecord(logPrefix);
  if (!read.ok || !read.record || !isLaterHide(record, read.record)) return false;
  await guardedHide(read.record, logPrefix);
  return true;
}
