// The shortcut and gesture recorders' rules: what a key or click while
// recording means, the labels of mouse buttons, the warning for the back and
// forward buttons, and the alternative offered after a desktop conflict.
import { convertToShortcut, parseShortcut, type KeyEventLike } from '../shortcutStrings';
import type { GestureSlot } from '../gestures';

export const MODIFIER_ERROR_MS = 2000;
export const DOUBLE_CLICK_MS = 300;
export const ALTERNATIVE_OFFER_MS = 10_000;
export const SAVED_FLASH_MS = 1000;

export const MODIFIER_ERROR = 'Letter/number keys require a modifier (Ctrl / Alt / Shift)';
export const BACK_FORWARD_WARNING = 'This shortcut will globally intercept system Back/Forward';

/** Fixed labels of mouse buttons in shortcut texts. */
export const MOUSE_BUTTON_LABELS: Record<string, string> = {
  MB2: '右键',
  MB3: '中键',
  MB4: '后退键',
  MB5: '前进键',
  LButton: '左键',
  DblLButton: '双击',
};

export const OS_CONFLICT_ALTERNATIVES = ['Ctrl+Alt+Space', 'Ctrl+Shift+Space', 'Ctrl+Alt+T', 'Ctrl+Shift+T', 'Alt+Space', 'F13'] as const;

const MODIFIER_KEYS = ['Control', 'Meta', 'Alt', 'Shift', 'AltGraph'];

export type RecordedKey = { kind: 'modifiers' } | { kind: 'cancel' } | { kind: 'clear' } | { kind: 'error' } | { kind: 'shortcut'; shortcut: string };

/** A key pressed while recording. */
export function recordKey(event: KeyEventLike): RecordedKey {
  const modifierHeld = event.ctrlKey || event.metaKey || event.altKey || event.shiftKey;
  if (MODIFIER_KEYS.includes(event.key)) return { kind: 'modifiers' };
  if (event.key === 'Escape' && !modifierHeld) return { kind: 'cancel' };
  if (event.key === 'Backspace' || event.key === 'Delete') return { kind: 'clear' };
  const shortcut = convertToShortcut(event);
  const parts = parseShortcut(shortcut);
  const hasKey = parts.some((p) => !['Ctrl', 'Cmd', 'Alt', 'Shift'].includes(p));
  if (!shortcut || !hasKey) return { kind: 'error' };
  return { kind: 'shortcut', shortcut };
}

/** The modifiers held, as the live text while recording. */
export function heldModifiers(event: Pick<KeyEventLike, 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>): string[] {
  const held: string[] = [];
  if (event.ctrlKey) held.push('Ctrl');
  else if (event.metaKey) held.push('Cmd');
  if (event.altKey) held.push('Alt');
  if (event.shiftKey) held.push('Shift');
  return held;
}

/** A shortcut as shown: mouse buttons by their labels. */
export function displayShortcut(shortcut: string): string {
  return parseShortcut(shortcut)
    .map((part) => MOUSE_BUTTON_LABELS[part] ?? part)
    .join('+');
}

/** A lone back or forward button takes those buttons from every application. */
export function interceptsBackForward(shortcut: string): boolean {
  return shortcut === 'MB4' || shortcut === 'MB5';
}

/** The first alternative that differs from the tried shortcut and is bound to nothing. */
export function conflictAlternative(tried: string, isBound: (shortcut: string) => boolean): string | null {
  return OS_CONFLICT_ALTERNATIVES.find((s) => s !== tried && !isBound(s)) ?? null;
}

/**
 * Left clicks with modifiers while recording: one gives modifiers + `LButton`,
 * two within 300 ms give modifiers + `DblLButton`.
 */
export class LeftClickRecorder {
  private pending: { modifiers: string[]; timer: ReturnType<typeof setTimeout> } | null = null;

  constructor(private readonly onShortcut: (shortcut: string) => void) {}

  click(modifiers: string[]): void {
    if (this.pending) {
      clearTimeout(this.pending.timer);
      const held = this.pending.modifiers;
      this.pending = null;
      this.onShortcut([...held, 'DblLButton'].join('+'));
      return;
    }
    const timer = setTimeout(() => {
      this.pending = null;
      this.onShortcut([...modifiers, 'LButton'].join('+'));
    }, DOUBLE_CLICK_MS);
    this.pending = { modifiers, timer };
  }

  cancel(): void {
    if (this.pending) clearTimeout(this.pending.timer);
    this.pending = null;
  }
}

const GESTURE_CODES: Record<string, GestureSlot> = {
  ControlLeft: 'LCtrl',
  ControlRight: 'RCtrl',
  ShiftLeft: 'LShift',
  ShiftRight: 'RShift',
  AltLeft: 'LAlt',
  AltRight: 'RAlt',
  MetaLeft: 'LWin',
  MetaRight: 'RWin',
  OSLeft: 'LWin',
  OSRight: 'RWin',
};

/** The gesture slot of a physical key, or null for keys that are no modifier. */
export function gestureSlotOfCode(code: string): GestureSlot | null {
  return GESTURE_CODES[code] ?? null;
}

export interface SaveDeps {
  setKeybinding(id: string, shortcut: string): Promise<string | null>;
  clearKeybinding(id: string): Promise<string | null>;
  isBound(shortcut: string): boolean;
  t(key: string, fallback: string, values?: Record<string, unknown>): string;
}

export type SaveOutcome =
  | { kind: 'success'; message: string; shortcut: string }
  | { kind: 'error'; message: string }
  | { kind: 'conflict'; message: string; alternative: string };

/** Saves a recorded shortcut (empty clears it) and says what to tell the user. */
export async function saveShortcut(id: string, shortcut: string, deps: SaveDeps): Promise<SaveOutcome> {
  if (!shortcut) {
    const error = await deps.clearKeybinding(id);
    return error ? { kind: 'error', message: deps.t(error, error) } : { kind: 'success', message: deps.t('settings.shortcut.cleared', 'Shortcut cleared!'), shortcut: '' };
  }
  const error = await deps.setKeybinding(id, shortcut);
  if (!error) return { kind: 'success', message: deps.t('settings.shortcut.setTo', 'Shortcut set to {{shortcut}}!', { shortcut: displayShortcut(shortcut) }), shortcut };
  if (error === 'shortcut.error.osConflict') {
    const alternative = conflictAlternative(shortcut, deps.isBound);
    if (alternative)
      return {
        kind: 'conflict',
        alternative,
        message: deps.t('settings.shortcut.osConflictTry', '{{shortcut}} is already used by the desktop or another app. Try {{alternative}} instead.', { shortcut: displayShortcut(shortcut), alternative }),
      };
  }
  return { kind: 'error', message: deps.t(error, error) };
}
