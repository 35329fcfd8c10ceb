// Shows an icon URL: at once the candidates with the cached files the index
// already names ahead of their remote URLs, then, as the resolver answers
// (downloading the first candidate on a miss), the same with what it found;
// a source that fails to load is skipped for the rest of the window's life.
import { useEffect, useRef, useState, type ReactElement, type ReactNode } from 'react';

import { isPermanentFailure } from './site-icon-index';
import { knownSiteIconSources, resolveSiteIcon } from './resolve';
import { siteIconCandidates } from './site-icon-sources';

// Sources that failed to load in this window, shared by every SiteIcon.
const failedSources = new Set<string>();

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((v, i) => v === b[i]);

/**
 * The ordered, duplicate-free image sources of an icon URL. The first render
 * already puts what the index holds in front (read at once, no download), so
 * a cached icon never asks its remote address first.
 */
export function useSiteIconSources(iconUrl: string): string[] {
  const [sources, setSources] = useState<string[]>(() => knownSiteIconSources(siteIconCandidates(iconUrl)));
  const current = useRef(iconUrl);
  useEffect(() => {
    current.current = iconUrl;
    const candidates = siteIconCandidates(iconUrl);
    const apply = (next: string[]) => {
      if (current.current !== iconUrl) return;
      setSources((old) => (sameList(old, next) ? old : next));
    };
    apply(knownSiteIconSources(candidates));
    void Promise.all(candidates.map((url, i) => resolveSiteIcon(url, { fetchOnMiss: i === 0 })))
      .then((resolutions) => {
        const list: string[] = [];
        resolutions.forEach((resolution, i) => {
          const candidate = candidates[i];
          if (resolution.status === 'failed' && isPermanentFailure(resolution.failureReason)) return;
          if (resolution.src === candidate) list.push(candidate);
          else list.push(resolution.src, candidate);
        });
        apply([...new Set(list)]);
      })
      .catch(() => apply(candidates));
  }, [iconUrl]);
  return sources;
}

export interface SiteIconProps {
  iconUrl: string;
  className?: string;
  size?: number;
  fallback?: ReactNode;
}

export function SiteIcon({ iconUrl, className, size, fallback = null }: SiteIconProps): ReactElement {
  const sources = useSiteIconSources(iconUrl);
  const [position, setPosition] = useState(0);
  const [, setFailures] = useState(0);
  useEffect(() => setPosition(0), [iconUrl, sources]);
  let index = position;
  while (index < sources.length && failedSources.has(sources[index])) index += 1;
  const shown = sources[index];
  if (!shown) return <>{fallback}</>;
  return (
    <img
      src={shown}
      alt=""
      draggable={false}
      className={className}
      width={size}
      height={size}
      onError={() => {
        failedSources.add(shown);
        setPosition(index + 1);
        setFailures((n) => n + 1);
      }}
    />
  );
}

export function resetSiteIconFailuresForTests(): void {
  failedSources.clear();
}
