// Where a web icon can come from: the address itself, then the site's own
// favicon. Each source is fetched into the host's site-icon cache under a
// key derived from its address, and shown from the cached copy.
import { invoke } from '../host';

const WEB_ADDRESS = /^https?:\/\//i;

export function isWebIconAddress(text: string): boolean {
  return WEB_ADDRESS.test(text);
}

/** The sources to try, in order, for an icon address; none for anything but http(s). */
export function siteIconCandidates(address: string): string[] {
  if (!isWebIconAddress(address)) return [];
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return [];
  }
  const favicon = `${url.origin}/favicon.ico`;
  return url.href === favicon ? [url.href] : [url.href, favicon];
}

/**
 * The cache key of an icon address: the SHA-256 digest, in lower-case hex, of
 * the address's JSON description. The host stores nothing under any other form.
 */
export async function siteIconCacheKey(address: string): Promise<string> {
  const text = JSON.stringify({ resolverVersion: 'site-icon-v1', provider: 'remote-image', sourceOrigin: null, url: address });
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** The page address of a file the host serves from its local-file scheme. */
export function localFileUrl(path: string): string {
  return `velnor-asset://localhost/${encodeURIComponent(path)}`;
}

// Cached copies known on this page: source address → shown address (null: the source failed).
const known = new Map<string, string | null>();

/** The shown address of one source: the cached local copy, fetched on a miss; null when it cannot be had. */
export async function loadSiteIconSource(address: string): Promise<string | null> {
  if (known.has(address)) return known.get(address)!;
  let shown: string | null = null;
  try {
    const answer = await invoke<{ localPath?: string }>('site_icon_cache_fetch', { cacheKey: await siteIconCacheKey(address), url: address });
    shown = typeof answer?.localPath === 'string' && answer.localPath ? localFileUrl(answer.localPath) : null;
  } catch (error) {
    console.debug('[site-icon] fetch failed', address, error);
  }
  known.set(address, shown);
  return shown;
}

/** A shown copy failed to draw: the source counts as failed for this page. */
export function forgetSiteIconSource(address: string): void {
  known.set(address, null);
}

export function resetSiteIconSourcesForTests(): void {
  known.clear();
}
