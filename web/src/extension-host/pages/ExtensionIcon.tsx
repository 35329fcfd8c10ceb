// The icon of an extension: a web address through the site icon sources, an
// image (data:, blob:, file: or a path), a named icon, or a short glyph; when
// none of those can be drawn, the letter badge of the fallback name (or "?").
// An icon's source text is never printed: a data address or a package file
// name that could not be read shows the badge instead.
import { useState, type ReactElement } from 'react';

import { lucideIconName, NamedIconView } from '../../executables/ui/ExecutableIcon';
import { classifyIconText, resolveIconReference, type NamedIcon } from '../../executables/ui/icon-text';
import { SiteIcon } from '../../site-icons/SiteIcon';

export interface ExtensionIconProps {
  icon?: string | null;
  fallbackName?: string;
  alt?: string;
  size?: number;
}

/** A package file name (its icon not yet read into an image): never shown as text. */
const FILE_NAME = /^[^\s:]*\.(svg|png|jpe?g|gif|webp|ico|bmp)$/i;
const MAX_GLYPH_CHARACTERS = 2;

export type ExtensionIconDrawing =
  | { kind: 'named'; name: NamedIcon | string }
  | { kind: 'web'; src: string }
  | { kind: 'image'; src: string }
  | { kind: 'glyph'; text: string }
  | { kind: 'badge' };

/** How an extension icon text is drawn; a reference to an extension's icon is followed to it. */
export function extensionIconDrawing(icon: string | null | undefined): ExtensionIconDrawing {
  const text = icon?.trim();
  if (!text) return { kind: 'badge' };
  const resolved = resolveIconReference(text, { warn: false });
  if (typeof resolved !== 'string' || !resolved.trim()) return { kind: 'badge' };
  const drawn = classifyIconText(resolved.trim());
  if (drawn.kind !== 'glyph') return drawn;
  const lucide = lucideIconName(resolved.trim());
  if (lucide) return { kind: 'named', name: lucide };
  if (FILE_NAME.test(resolved.trim())) return { kind: 'badge' };
  return { kind: 'glyph', text: Array.from(resolved.trim()).slice(0, MAX_GLYPH_CHARACTERS).join('') };
}

function LetterBadge({ text, alt, size }: { text: string; alt?: string; size: number }): ReactElement {
  return (
    <span className="vl-extension-icon vl-extension-icon--text" role={alt ? 'img' : undefined} aria-label={alt} style={{ width: size, height: size, fontSize: size * 0.6 }}>
      {text}
    </span>
  );
}

export function ExtensionIcon({ icon, fallbackName, alt, size = 20 }: ExtensionIconProps) {
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  const drawing = extensionIconDrawing(icon);
  const badge = <LetterBadge text={fallbackName?.trim().charAt(0).toUpperCase() || '?'} alt={alt} size={size} />;
  switch (drawing.kind) {
    case 'named':
      return (
        <span className="vl-extension-icon" role={alt ? 'img' : undefined} aria-label={alt} style={{ width: size, height: size }}>
          <NamedIconView name={drawing.name} size={size} />
        </span>
      );
    case 'web':
      return <SiteIcon iconUrl={drawing.src} size={size} className="vl-extension-icon" fallback={badge} />;
    case 'image':
      if (failedSrc === drawing.src) return badge;
      return <img src={drawing.src} alt={alt ?? ''} width={size} height={size} onError={() => setFailedSrc(drawing.src)} className="vl-extension-icon" />;
    case 'glyph':
      return <LetterBadge text={drawing.text} alt={alt} size={size} />;
    default:
      return badge;
  }
}
