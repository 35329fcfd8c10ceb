// Moving the focus over the capsule's buttons with keys: along the bar, and
// inside a group popup. Pure index arithmetic over which buttons are enabled;
// the components find the buttons and focus the answer.
export type FocusMove = 'next' | 'previous' | 'first' | 'last';

const BAR_KEYS: Record<string, FocusMove> = { ArrowRight: 'next', ArrowLeft: 'previous', Home: 'first', End: 'last' };
const POPUP_KEYS: Record<string, FocusMove> = {
  ArrowDown: 'next',
  ArrowRight: 'next',
  ArrowUp: 'previous',
  ArrowLeft: 'previous',
  Home: 'first',
  End: 'last',
};

/** The move a key makes on the bar, or null. */
export function barKeyMove(key: string): FocusMove | null {
  return BAR_KEYS[key] ?? null;
}

/** The move a key makes inside a group popup, or null. */
export function popupKeyMove(key: string): FocusMove | null {
  return POPUP_KEYS[key] ?? null;
}

/**
 * The index that gets the focus, over the enabled entries only, wrapping
 * around; `current` is the focused index or -1 when the focus is elsewhere
 * (then `next` starts at the first and `previous` at the last). Null when no
 * entry is enabled.
 */
export function focusTarget(enabled: readonly boolean[], current: number, move: FocusMove): number | null {
  const indexes = enabled.flatMap((on, i) => (on ? [i] : []));
  if (indexes.length === 0) return null;
  if (move === 'first') return indexes[0];
  if (move === 'last') return indexes[indexes.length - 1];
  const n = enabled.length;
  const step = move === 'next' ? 1 : -1;
  let i = current < 0 || current >= n ? (move === 'next' ? -1 : n) : current;
  for (let tries = 0; tries < n; tries++) {
    i = (i + step + n) % n;
    if (enabled[i]) return i;
  }
  return null;
}

export function isEnabledButton(button: HTMLButtonElement): boolean {
  return !button.disabled && button.getAttribute('aria-disabled') !== 'true';
}

/** The buttons of `root` in document order, leaving out those inside an element matching `skip` below `root`. */
export function scopedButtons(root: Element, skip?: string): HTMLButtonElement[] {
  return [...root.querySelectorAll<HTMLButtonElement>('button')].filter((b) => {
    const inside = skip ? b.parentElement?.closest(skip) : null;
    return !inside || inside === root || !root.contains(inside);
  });
}

/** Moves the focus over the enabled `buttons` by `move`; true when a button took it. */
export function moveFocus(buttons: readonly HTMLButtonElement[], move: FocusMove, active: Element | null): boolean {
  const target = focusTarget(buttons.map(isEnabledButton), buttons.findIndex((b) => b === active), move);
  if (target === null) return false;
  buttons[target].focus();
  return true;
}
