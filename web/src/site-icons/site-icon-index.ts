// The site icon index in the local store (`local.siteIcons.cache`): entries of
// cached and failed icons by cache key, changed one after another on a
// promise chain per window, pruned by count and size (least recently used
// first) after each download, with the pruned keys' files deleted by the host.
import { invoke } from '../host';
import type { SiteIconCacheEntry, SiteIconCacheIndex } from '../shell/settings/local-normalize';
import { isLocalStoreInitialized, localGet, localSet } from '../shell/store';
import type { SiteIconSourceDescriptor } from './site-icon-sources';

export type { SiteIconCacheEntry as SiteIconIndexEntry, SiteIconCacheIndex as SiteIconIndex } from '../shell/settings/local-normalize';

export const SITE_ICON_INDEX_KEY = 'local.siteIcons.cache';
export const MAX_INDEX_ENTRIES = 512;
export const MAX_INDEX_BYTES = 52_428_800;
export const READY_LIFETIME_MS = 720 * 3_600_000;
export const FAILED_LIFETIME_MS = 24 * 3_600_000;
export const TOUCH_INTERVAL_MS = 3_600_000;

export type SiteIconFailureReason =
  | 'http-status'
  | 'invalid-cache-key'
  | 'invalid-url'
  | 'network'
  | 'read'
  | 'setup'
  | 'filesystem'
  | 'too-large'
  | 'unsupported-content-type'
  | 'unknown';

const REASON_OF_KIND: Record<string, SiteIconFailureReason> = {
  httpStatus: 'http-status',
  invalidCacheKey: 'invalid-cache-key',
  invalidUrl: 'invalid-url',
  network: 'network',
  read: 'read',
  setup: 'setup',
  filesystem: 'filesystem',
  tooLarge: 'too-large',
  unsupportedContentType: 'unsupported-content-type',
};

const PERMANENT: ReadonlySet<string> = new Set(['http-status', 'invalid-url', 'too-large', 'unsupported-content-type']);

/** A source that failed for this reason stays out of the image sources until its entry expires. */
export function isPermanentFailure(reason: string | undefined): boolean {
  return reason !== undefined && PERMANENT.has(reason);
}

export function failureReasonOf(error: unknown): SiteIconFailureReason {
  const kind = error && typeof error === 'object' ? (error as { kind?: unknown }).kind : undefined;
  return (typeof kind === 'string' && REASON_OF_KIND[kind]) || 'unknown';
}

export function defaultSiteIconIndex(): SiteIconCacheIndex {
  return { version: 1, entries: {}, totalBytes: 0 };
}

export function readSiteIconIndex(): SiteIconCacheIndex {
  if (!isLocalStoreInitialized()) return defaultSiteIconIndex();
  const value = localGet<SiteIconCacheIndex | null>(SITE_ICON_INDEX_KEY);
  if (!value || value.version !== 1 || !value.entries) return defaultSiteIconIndex();
  return value;
}

/** Drops expired failures, then the least recently used entries while over the count or size limit. */
export function pruneSiteIconIndex(index: SiteIconCacheIndex, now: number): { index: SiteIconCacheIndex; removed: string[] } {
  const kept = Object.values(index.entries).filter((e) => !(e.status === 'failed' && e.expiresAt <= now));
  kept.sort((a, b) => a.lastAccessedAt - b.lastAccessedAt);
  const bytesOf = (list: SiteIconCacheEntry[]) => list.reduce((sum, e) => sum + (e.status === 'ready' ? (e.byteSize ?? 0) : 0), 0);
  let total = bytesOf(kept);
  const removed: string[] = [];
  while (kept.length > MAX_INDEX_ENTRIES || total > MAX_INDEX_BYTES) {
    const oldest = kept.shift()!;
    removed.push(oldest.cacheKey);
    total = bytesOf(kept);
  }
  const keep = new Set(kept);
  const entries: Record<string, SiteIconCacheEntry> = {};
  for (const entry of Object.values(index.entries)) {
    if (keep.has(entry)) entries[entry.cacheKey] = entry;
  }
  return { index: { version: 1, entries, lastGcAt: now, totalBytes: total }, removed };
}

let chain: Promise<unknown> = Promise.resolve();

/** Runs one change of the index after the ones before it; with `pruneAt`, prunes and deletes the pruned files. */
export function updateSiteIconIndex(
  updater: (index: SiteIconCacheIndex) => SiteIconCacheIndex | undefined | void,
  pruneAt?: number,
): Promise<void> {
  const run = chain.catch(() => undefined).then(async () => {
    const next = updater(structuredClone(readSiteIconIndex()));
    if (!next) return;
    if (pruneAt === undefined) {
      if (isLocalStoreInitialized()) await localSet(SITE_ICON_INDEX_KEY, next);
      return;
    }
    const { index, removed } = pruneSiteIconIndex(next, pruneAt);
    if (isLocalStoreInitialized()) await localSet(SITE_ICON_INDEX_KEY, index);
    if (removed.length > 0) {
      try {
        await invoke('site_icon_cache_remove', { cacheKeys: removed });
      } catch (error) {
        console.warn('[site-icon-cache] failed to remove pruned files', error);
      }
    }
  });
  chain = run;
  return run;
}

/** Marks an entry as used, at most once an hour. */
export function touchSiteIconEntry(cacheKey: string, now: number): Promise<void> {
  const entry = readSiteIconIndex().entries[cacheKey];
  if (!entry || now - entry.lastAccessedAt < TOUCH_INTERVAL_MS) return Promise.resolve();
  return updateSiteIconIndex((index) => {
    const current = index.entries[cacheKey];
    if (!current || now - current.lastAccessedAt < TOUCH_INTERVAL_MS) return undefined;
    current.lastAccessedAt = now;
    return index;
  });
}

interface FetchReply {
  localPath: string;
  byteSize: number;
  contentType: string;
}

/** Downloads the icon through the host's cache: a ready entry, or a failed one with its reason. */
export async function fetchSiteIconEntry(
  cacheKey: string,
  url: string,
  descriptor: SiteIconSourceDescriptor,
  previous: SiteIconCacheEntry | undefined,
  now: number,
): Promise<SiteIconCacheEntry> {
  const base = { cacheKey, provider: descriptor.provider, sourceOrigin: descriptor.sourceOrigin, fetchedAt: now, lastAccessedAt: now };
  try {
    const reply = await invoke<FetchReply>('site_icon_cache_fetch', { cacheKey, url });
    return {
      ...base,
      status: 'ready',
      expiresAt: now + READY_LIFETIME_MS,
      failureCount: 0,
      byteSize: reply.byteSize,
      contentType: reply.contentType,
      localPath: reply.localPath,
    };
  } catch (error) {
    return {
      ...base,
      status: 'failed',
      expiresAt: now + FAILED_LIFETIME_MS,
      failureCount: (previous?.failureCount ?? 0) + 1,
      failureReason: failureReasonOf(error),
    };
  }
}

export function resetSiteIconIndexForTests(): void {
  chain = Promise.resolve();
}
