// Shortcut strings: keyboard accelerators such as "Ctrl+Shift+D" and mouse
// shortcuts such as "Ctrl+MB4".

export function parseShortcut(shortcut: string): string[] {
  return shortcut.split('+').filter((part) => part !== '');
}

export function isMouseShortcut(shortcut: string): boolean {
  return parseShortcut(shortcut).some((part) => part === 'LButton' || part === 'DblLButton' || /^MB\d+$/.test(part));
}

const KEY_NAMES: Record<string, string> = {
  ' ': 'Space',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Escape: 'Esc',
  Enter: 'Enter',
};

export interface KeyEventLike {
  key: string;
  /** The physical key, used when the layout gives no key for the chord ("Unidentified", "Dead"). */
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** A key event as a shortcut string; empty for a lone letter or digit (no binding). */
export function convertToShortcut(event: KeyEventLike): string {
  const modifiers: string[] = [];
  if (event.ctrlKey) modifiers.push('Ctrl');
  else if (event.metaKey) modifiers.push('Cmd');
  if (event.altKey) modifiers.push('Alt');
  if (event.shiftKey) modifiers.push('Shift');
  let key = ['Control', 'Meta', 'Alt', 'Shift'].includes(event.key) ? '' : (KEY_NAMES[event.key] ?? event.key);
  if ((key === 'Unidentified' || key === 'Dead') && event.code) key = /^(?:Key|Digit)(.)$/.exec(event.code)?.[1] ?? event.code;
  if (key.length === 1) key = key.toUpperCase();
  if (modifiers.length === 0 && /^[A-Z0-9]$/.test(key)) return '';
  return [...modifiers, key].filter(Boolean).join('+');
}
