// The icon of an extension: an image for an http(s) address, else the icon
// text itself, else the first letter of the fallback name, else "?".
import { useState } from 'react';

export interface ExtensionIconProps {
  icon?: string | null;
  fallbackName?: string;
  alt?: string;
  size?: number;
}

export function ExtensionIcon({ icon, fallbackName, alt, size = 20 }: ExtensionIconProps) {
  const [failed, setFailed] = useState(false);
  const isUrl = typeof icon === 'string' && /^https?:\/\//i.test(icon);
  if (isUrl && !failed) {
    return <img src={icon} alt={alt ?? ''} width={size} height={size} onError={() => setFailed(true)} className="vl-extension-icon" />;
  }
  const label = (!isUrl && icon ? icon : '') || fallbackName?.trim().charAt(0).toUpperCase() || '?';
  return (
    <span className="vl-extension-icon vl-extension-icon--text" aria-label={alt} style={{ width: size, height: size }}>
      {label}
    </span>
  );
}
