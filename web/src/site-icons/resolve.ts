// Turns one icon URL into what to show: the cached file (fetched on a miss,
// refreshed in the background once expired), or the URL itself when the icon
// failed, cannot be cached, or the local store is not available.
import { convertFileSrc } from '../host';
import { isLocalStoreInitialized } from '../shell/store';
import {
  fetchSiteIconEntry,
  readSiteIconIndex,
  touchSiteIconEntry,
  updateSiteIconIndex,
  type SiteIconFailureReason,
} from './site-icon-index';
import { isPermanentFailure } from './site-icon-index';
import { isRemoteIconUrl, siteIconCacheKey, siteIconCacheKeyNow, siteIconSourceDescriptor } from './site-icon-sources';

export interface SiteIconResolution {
  src: string;
  status: 'hit' | 'refreshed' | 'failed' | 'disabled';
  failureReason?: SiteIconFailureReason | string;
}

export interface ResolveOptions {
  fetchOnMiss?: boolean;
  now?: () => number;
}

export async function resolveSiteIcon(url: string, options: ResolveOptions = {}): Promise<SiteIconResolution> {
  if (!isRemoteIconUrl(url) || !isLocalStoreInitialized()) return { src: url, status: 'disabled' };
  const descriptor = siteIconSourceDescriptor(url);
  if (!descriptor) return { src: url, status: 'disabled' };
  const cacheKey = await siteIconCacheKey(url);
  const now = (options.now ?? Date.now)();
  const fetchOnMiss = options.fetchOnMiss ?? true;
  const entry = readSiteIconIndex().entries[cacheKey];

  if (entry?.status === 'ready' && entry.localPath) {
    const expired = entry.expiresAt <= now;
    if (expired && fetchOnMiss) {
      void (async () => {
        const fresh = await fetchSiteIconEntry(cacheKey, url, descriptor, entry, now);
        if (fresh.status === 'ready') await updateSiteIconIndex((index) => ({ ...index, entries: { ...index.entries, [cacheKey]: fresh } }), now);
        else await touchSiteIconEntry(cacheKey, now);
      })().catch(() => {});
    } else {
      void touchSiteIconEntry(cacheKey, now).catch(() => {});
    }
    return { src: convertFileSrc(entry.localPath), status: 'hit' };
  }
  if (entry?.status === 'failed' && entry.expiresAt > now && (entry.failureReason || !fetchOnMiss)) {
    void touchSiteIconEntry(cacheKey, now).catch(() => {});
    return { src: url, status: 'failed', failureReason: entry.failureReason ?? 'unknown' };
  }
  if (!fetchOnMiss) return { src: url, status: 'disabled' };

  const fetched = await fetchSiteIconEntry(cacheKey, url, descriptor, entry, now);
  await updateSiteIconIndex((index) => ({ ...index, entries: { ...index.entries, [cacheKey]: fetched } }), now).catch((error) => {
    console.warn('[site-icon-cache] failed to store the index entry', error);
  });
  if (fetched.status === 'ready' && fetched.localPath) return { src: convertFileSrc(fetched.localPath), status: 'refreshed' };
  return { src: url, status: 'failed', failureReason: fetched.failureReason ?? 'unknown' };
}

/**
 * The image sources of a candidate list from what the index holds now, read
 * without waiting: a cached file ahead of its remote URL, a permanent failure
 * left out, every other candidate as it is. Nothing is fetched or written.
 */
export function knownSiteIconSources(candidates: readonly string[], now: number = Date.now()): string[] {
  if (!isLocalStoreInitialized()) return [...candidates];
  const entries = readSiteIconIndex().entries;
  const list: string[] = [];
  for (const candidate of candidates) {
    const entry = isRemoteIconUrl(candidate) && siteIconSourceDescriptor(candidate) ? entries[siteIconCacheKeyNow(candidate)] : undefined;
    if (entry?.status === 'ready' && entry.localPath) list.push(convertFileSrc(entry.localPath), candidate);
    else if (entry?.status === 'failed' && entry.expiresAt > now && isPermanentFailure(entry.failureReason)) continue;
    else list.push(candidate);
  }
  return [...new Set(list)];
}
