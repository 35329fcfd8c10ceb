// An executable's icon text drawn as a picture (named icon, extension icon,
// image or glyph), with its fallback, an optional badge and a warning ring.
import { Check, CircleHelp } from 'lucide-react';
import { useEffect, useState, type ReactElement, type SVGProps } from 'react';

import { classifyIconText, fallbackToDraw, iconToDraw, imageFailed, namedIconOf, rememberFailedImage, type NamedIcon } from './icon-text';
import { SiteIcon } from '../../site-icons/SiteIcon';
import { isLucideIconName, loadWholeIconSet, readyIconDrawing, type IconComponent } from './icon-drawings';

/** The named icon of an icon text, or null. */
export function namedIcon(iconText: string): string | null {
  return namedIconOf(iconText);
}

/** Select-all key: a square with four corner marks and the letter A. */
function SelectAllKey({ size = 16, className }: { size?: number; className?: string } & SVGProps<SVGSVGElement>): ReactElement {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" className={className} aria-hidden="true">
      <rect x="5" y="5" width="14" height="14" rx="2" />
      <path d="M2 6V2h4M18 2h4v4M22 18v4h-4M6 22H2v-4" />
      <path d="M9.5 15.5 12 8.5l2.5 7M10.3 13.3h3.4" />
    </svg>
  );
}

/**
 * The lucide icon a text names beyond the choosable set ("BookmarkPlus",
 * "bookmark-plus", "lucide:Eraser"), or null. The program's own actions use
 * such icons; without this they would be drawn as their first two letters.
 * Short texts stay glyphs ("X" or "Ok" are meant as letters).
 */
export function lucideIconName(text: string): string | null {
  const bare = text.startsWith('lucide:') ? text.slice('lucide:'.length) : text;
  if (bare.length < 3 || !/^[A-Za-z][A-Za-z0-9]*(-[a-z0-9]+)*$/.test(bare)) return null;
  const pascal = bare
    .split('-')
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join('');
  return isLucideIconName(pascal) ? pascal : null;
}

/** The drawing of a name the page has now; undefined while a lucide icon of that name still has to load. */
function namedComponent(name: string): IconComponent | undefined {
  if (name === 'SelectAllKey') return SelectAllKey as IconComponent;
  const ready = readyIconDrawing(name);
  if (ready || isLucideIconName(name)) return ready;
  return CircleHelp as IconComponent;
}

/** An icon of the whole set: an empty square of its size until the set has loaded, the missing-icon mark if it cannot. */
function LoadingNamedIcon({ name, size, className }: { name: string; size: number; className?: string }): ReactElement {
  const [load, setLoad] = useState<'loading' | 'loaded' | 'failed'>('loading');
  useEffect(() => {
    let live = true;
    loadWholeIconSet().then(
      () => live && setLoad('loaded'),
      (error: unknown) => {
        console.warn(`[executable-icon] the icon set did not load for ${name}:`, error);
        if (live) setLoad('failed');
      },
    );
    return () => {
      live = false;
    };
  }, [name]);
  const Icon = load === 'failed' ? (CircleHelp as IconComponent) : readyIconDrawing(name);
  if (Icon) return <Icon size={size} className={className} aria-hidden="true" />;
  return <span aria-hidden="true" className={className} style={{ display: 'inline-block', width: size, height: size }} />;
}

export function NamedIconView({ name, size = 16, className }: { name: NamedIcon | string; size?: number; className?: string }): ReactElement {
  const Icon = namedComponent(name);
  if (!Icon) return <LoadingNamedIcon name={name} size={size} className={className} />;
  return <Icon size={size} className={className} aria-hidden="true" />;
}

function ImageIcon({ src, size, className, fallback }: { src: string; size: number; className?: string; fallback: () => ReactElement | null }): ReactElement | null {
  const [failed, setFailed] = useState(() => imageFailed(src));
  if (failed || imageFailed(src)) return fallback();
  return (
    <img
      src={src}
      width={size}
      height={size}
      alt=""
      className={className}
      onError={() => {
        rememberFailedImage(src);
        setFailed(true);
      }}
    />
  );
}

function DrawIconText({ text, size, className, fallback }: { text: string; size: number; className?: string; fallback: () => ReactElement | null }): ReactElement | null {
  const drawn = classifyIconText(text);
  if (drawn.kind === 'named') return <NamedIconView name={drawn.name} size={size} className={className} />;
  const lucide = drawn.kind === 'glyph' ? lucideIconName(text) : null;
  if (lucide) return <NamedIconView name={lucide} size={size} className={className} />;
  if (drawn.kind === 'web') return <SiteIcon iconUrl={drawn.src} size={size} className={className} fallback={fallback()} />;
  if (drawn.kind === 'image') return <ImageIcon src={drawn.src} size={size} className={className} fallback={fallback} />;
  return (
    <span aria-hidden="true" className={className} style={{ fontSize: size * 0.6, fontWeight: 700, lineHeight: `${size}px` }}>
      {drawn.text}
    </span>
  );
}

export interface ExecutableIconProps {
  icon?: string;
  fallbackIcon?: string;
  size?: number;
  className?: string;
}

export function ExecutableIcon({ icon, fallbackIcon, size = 16, className }: ExecutableIconProps): ReactElement | null {
  const text = iconToDraw(icon, fallbackIcon);
  if (!text) return null;
  const fallback = () => {
    const second = fallbackToDraw(icon, text, fallbackIcon);
    return second ? <DrawIconText text={second} size={size} className={className} fallback={() => null} /> : null;
  };
  return <DrawIconText text={text} size={size} className={className} fallback={fallback} />;
}

export interface ExecutableIconWithBadgeProps extends ExecutableIconProps {
  badgeIcon?: string;
  badgeSize?: 'sm' | 'md';
  warning?: boolean;
}

/** The icon with a small badge icon at its lower right corner; the warning variant rings it in amber. */
export function ExecutableIconWithBadge({ badgeIcon, badgeSize = 'sm', warning, ...icon }: ExecutableIconWithBadgeProps): ReactElement {
  const badgePx = badgeSize === 'md' ? 12 : 10;
  return (
    <span
      className="executable-icon-badged"
      data-warning={warning || undefined}
      style={{ position: 'relative', display: 'inline-flex', borderRadius: 6, boxShadow: warning ? '0 0 0 1.5px #f59e0b' : undefined }}
    >
      <ExecutableIcon {...icon} />
      {badgeIcon ? (
        <span style={{ position: 'absolute', right: -2, bottom: -2, display: 'inline-flex' }} data-testid="executable-icon-badge">
          <ExecutableIcon icon={badgeIcon} size={badgePx} />
        </span>
      ) : null}
    </span>
  );
}

export function SuccessMark({ size = 16 }: { size?: number }): ReactElement {
  return <Check size={size} color="var(--success-color, #16a34a)" aria-hidden="true" />;
}
