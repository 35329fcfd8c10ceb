// Whether the translation window still wants what a show promised it: the
// show is still the current lifecycle record, and the panel is where the
// user can see it.
import type { WindowLifecycleRecord } from './lifecycle';

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface TranslationRuntimeState {
  visible: boolean;
  focused: boolean;
  maximized: boolean;
  pinned: boolean;
}

async function currentRecord(invoke: Invoke, label: string): Promise<WindowLifecycleRecord> {
  return invoke<WindowLifecycleRecord>('get_window_lifecycle_state', { label });
}

/** True without a record, when the current record cannot be read, or when it is this same show. */
export async function isShowStillCurrent(invoke: Invoke, record: WindowLifecycleRecord | null, prefix: string): Promise<boolean> {
  if (!record) return true;
  let current: WindowLifecycleRecord;
  try {
    current = await currentRecord(invoke, record.label);
  } catch (error) {
    console.warn(`${prefix} lifecycle state check failed:`, error);
    return true;
  }
  return (
    current.label === record.label && current.version === record.version && current.intent === record.intent && current.intent === 'show'
  );
}

export async function getTranslationRuntimeState(invoke: Invoke, prefix: string): Promise<TranslationRuntimeState> {
  try {
    const [frame, pinned] = await Promise.all([
      invoke<{ visible: boolean; focused: boolean; maximized: boolean }>('get_window_frame_state', { label: 'translation' }),
      invoke<boolean>('get_translation_pinned'),
    ]);
    return { visible: frame.visible === true, focused: frame.focused === true, maximized: frame.maximized === true, pinned: pinned === true };
  } catch (error) {
    console.warn(`${prefix} runtime state check failed:`, error);
    return { visible: true, focused: true, maximized: false, pinned: true };
  }
}

/** Visible and focused or pinned; or visible, unpinned and opened explicitly. */
export function isTranslationStillOpenWith(state: TranslationRuntimeState, record: WindowLifecycleRecord | null): boolean {
  if (!state.visible) return false;
  if (state.focused || state.pinned) return true;
  return record?.intent === 'show' && record.openIntent === 'explicitOpen';
}

/** When a newer hide superseded the show, hides the window natively once more (guarded by that hide's version). */
export async function hideIfSupersededByHide(invoke: Invoke, record: WindowLifecycleRecord | null, prefix: string): Promise<void> {
  if (!record) return;
  let current: WindowLifecycleRecord;
  try {
    current = await currentRecord(invoke, record.label);
  } catch {
    return;
  }
  if (current.label !== record.label || current.intent !== 'hide' || current.version === record.version) return;
  try {
    await invoke('hide_window_if_lifecycle_current', { label: current.label, expectedVersion: current.version, expectedIntent: 'hide' });
  } catch (error) {
    console.warn(`${prefix} native guarded hide after stale show failed:`, error);
  }
}
