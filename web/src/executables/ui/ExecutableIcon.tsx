// An executable's icon text drawn as a picture: a named icon (with or without
// "lucide:"), an image address, or the text's first two characters.
import { icons, Check } from 'lucide-react';
import type { ReactElement } from 'react';

/** The named icon of an icon text, or null. */
export function namedIcon(iconText: string): string | null {
  const name = iconText.startsWith('lucide:') ? iconText.slice('lucide:'.length) : iconText;
  return name in icons ? name : null;
}

function isImage(iconText: string): boolean {
  return /^(https?:\/\/|data:|blob:|file:|\/)/i.test(iconText);
}

export function ExecutableIcon({ icon, fallbackIcon, size = 16 }: { icon?: string; fallbackIcon?: string; size?: number }): ReactElement | null {
  const text = icon || fallbackIcon;
  if (!text) return null;
  const name = namedIcon(text);
  if (name) {
    const Icon = icons[name as keyof typeof icons];
    return <Icon size={size} aria-hidden="true" />;
  }
  if (isImage(text)) return <img src={text} width={size} height={size} alt="" />;
  const glyph = text.startsWith('lucide:') ? text.slice('lucide:'.length, 'lucide:'.length + 2) : text.slice(0, 2);
  return (
    <span aria-hidden="true" style={{ fontSize: size * 0.6, fontWeight: 700 }}>
      {glyph}
    </span>
  );
}

export function SuccessMark({ size = 16 }: { size?: number }): ReactElement {
  return <Check size={size} color="var(--success-color, #16a34a)" aria-hidden="true" />;
}
