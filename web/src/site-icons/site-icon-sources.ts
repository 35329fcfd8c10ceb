// Where an icon URL's image can come from: which provider a URL belongs to
// (favicon service A or B, a site's own /favicon.ico, any other image), the
// candidate URLs of a site, and the cache key of an icon URL.
import { faviconServiceHosts } from '../shell/build-settings';
import { sha256Hex } from './sha256';

export type SiteIconProvider = 'gstatic-favicon' | 'duckduckgo-favicon' | 'origin-favicon' | 'remote-image';

export interface SiteIconSourceDescriptor {
  provider: SiteIconProvider;
  sourceOrigin: string;
}

export interface SiteIconProviderCandidate extends SiteIconSourceDescriptor {
  size: number;
  url: string;
}

const REMOTE = /^https?:\/\//i;
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const HOST_NAME = /^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\/.*)?$/i;

export function isRemoteIconUrl(text: string): boolean {
  return REMOTE.test(text);
}

function parseWeb(text: string): URL | null {
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
  } catch {
    return null;
  }
}

/** The origin of a site named by a URL or a bare host name, or null. */
export function normalizeSiteOrigin(text: string): string | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  const candidate = SCHEME.test(trimmed) ? trimmed : HOST_NAME.test(trimmed) ? `https://${trimmed}` : trimmed;
  return parseWeb(candidate)?.origin ?? null;
}

export function identifySiteIconSource(url: string): SiteIconSourceDescriptor | null {
  const parsed = parseWeb(url);
  if (!parsed) return null;
  const hosts = faviconServiceHosts();
  if (parsed.host === hosts.serviceA && parsed.pathname === '/faviconV2') {
    const origin = normalizeSiteOrigin(parsed.searchParams.get('url') ?? '');
    if (origin) return { provider: 'gstatic-favicon', sourceOrigin: origin };
  }
  if (parsed.host === hosts.serviceB && parsed.pathname.startsWith('/ip3/')) {
    const rest = parsed.pathname.slice('/ip3/'.length);
    if (rest.toLowerCase().endsWith('.ico')) {
      const origin = normalizeSiteOrigin(rest.slice(0, -4));
      if (origin) return { provider: 'duckduckgo-favicon', sourceOrigin: origin };
    }
  }
  if (parsed.pathname === '/favicon.ico') return { provider: 'origin-favicon', sourceOrigin: parsed.origin };
  return null;
}

/** The identified provider, else `remote-image` of the URL's origin; none for other schemes. */
export function siteIconSourceDescriptor(url: string): SiteIconSourceDescriptor | null {
  const identified = identifySiteIconSource(url);
  if (identified) return identified;
  const parsed = parseWeb(url);
  return parsed ? { provider: 'remote-image', sourceOrigin: parsed.origin } : null;
}

export function siteIconProviderCandidates(origin: string, size = 32): SiteIconProviderCandidate[] {
  const sourceOrigin = normalizeSiteOrigin(origin);
  if (!sourceOrigin) return [];
  const hosts = faviconServiceHosts();
  const hostName = new URL(sourceOrigin).hostname;
  return [
    {
      provider: 'gstatic-favicon',
      sourceOrigin,
      size,
      url: `https://${hosts.serviceA}/faviconV2?client=SOCIAL&type=FAVICON&fallback_opts=TYPE,SIZE,URL&url=${encodeURIComponent(sourceOrigin)}&size=${size}`,
    },
    { provider: 'duckduckgo-favicon', sourceOrigin, size, url: `https://${hosts.serviceB}/ip3/${hostName}.ico` },
    { provider: 'origin-favicon', sourceOrigin, size, url: `${sourceOrigin}/favicon.ico` },
  ];
}

export function siteIconCandidates(iconUrl: string): string[] {
  const identified = identifySiteIconSource(iconUrl);
  if (!identified) return [iconUrl];
  const urls = siteIconProviderCandidates(identified.sourceOrigin).map((c) => (c.provider === identified.provider ? iconUrl : c.url));
  return [...new Set(urls)];
}

/** SHA-256, in lower-case hex, of the icon URL's description: its provider, its site and the URL as given. */
export function siteIconCacheKeyNow(iconUrl: string): string {
  const descriptor = siteIconSourceDescriptor(iconUrl);
  const text = JSON.stringify({
    resolverVersion: 'site-icon-v1',
    provider: descriptor?.provider ?? 'remote-image',
    sourceOrigin: descriptor?.sourceOrigin ?? null,
    url: iconUrl,
  });
  return sha256Hex(new TextEncoder().encode(text));
}

export async function siteIconCacheKey(iconUrl: string): Promise<string> {
  return siteIconCacheKeyNow(iconUrl);
}
