// A web icon shown from the site-icon cache: each source in turn (the cached
// copy, fetched on a miss); when none loads, the caller's fallback.
import { useEffect, useMemo, useState, type ReactElement, type ReactNode } from 'react';

import { forgetSiteIconSource, loadSiteIconSource, siteIconCandidates } from './site-icon-sources';

export interface SiteIconViewProps {
  src: string;
  size?: number;
  className?: string;
  fallback: ReactNode;
}

export function SiteIconView({ src, size = 16, className, fallback }: SiteIconViewProps): ReactElement {
  const candidates = useMemo(() => siteIconCandidates(src), [src]);
  const [index, setIndex] = useState(0);
  const [shown, setShown] = useState<string | null>(null);
  useEffect(() => {
    setIndex(0);
  }, [src]);
  useEffect(() => {
    let live = true;
    setShown(null);
    const source = candidates[index];
    if (!source) return;
    void loadSiteIconSource(source).then((address) => {
      if (!live) return;
      if (address) setShown(address);
      else setIndex((i) => i + 1);
    });
    return () => {
      live = false;
    };
  }, [candidates, index]);
  if (index >= candidates.length) return <>{fallback}</>;
  if (!shown) return <span className={className} style={{ display: 'inline-block', width: size, height: size }} aria-hidden="true" />;
  return (
    <img
      src={shown}
      width={size}
      height={size}
      alt=""
      className={className}
      onError={() => {
        forgetSiteIconSource(candidates[index]);
        setIndex((i) => i + 1);
      }}
    />
  );
}
