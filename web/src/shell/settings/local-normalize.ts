// Normalisation of local values (`local.json`): on read, on change and on write.
import { LOCAL_APP_LOG_LEVELS, LOCAL_DEFAULTS, type LocalAppLogLevel } from './defaults';

export function isLocalAppLogLevel(value: unknown): value is LocalAppLogLevel {
  return typeof value === 'string' && (LOCAL_APP_LOG_LEVELS as readonly string[]).includes(value);
}

const OVERLAY_PROVIDERS = ['auto', 'webview', 'native'];
const SITE_ICON_PROVIDERS = ['gstatic-favicon', 'duckduckgo-favicon', 'origin-favicon', 'remote-image'];
const SITE_ICON_STATUSES = ['ready', 'failed'];
const SITE_ICON_FAILURE_REASONS = [
  'http-status',
  'invalid-cache-key',
  'invalid-url',
  'network',
  'read',
  'setup',
  'filesystem',
  'too-large',
  'unsupported-content-type',
  'unknown',
];
const CACHE_KEY_PATTERN = /^[0-9a-f]{64}$/;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export interface SiteIconCacheEntry {
  cacheKey: string;
  provider: string;
  status: string;
  sourceOrigin: string;
  expiresAt: number;
  fetchedAt: number;
  lastAccessedAt: number;
  failureCount: number;
  byteSize?: number;
  contentType?: string;
  failureReason?: string;
  localPath?: string;
}

/** The entry reduced to its known fields, or null when it fails the check. */
export function normalizeSiteIconCacheEntry(value: unknown): SiteIconCacheEntry | null {
  if (!isRecord(value)) return null;
  const { cacheKey, provider, status, sourceOrigin, expiresAt, fetchedAt, lastAccessedAt, failureCount } = value;
  if (typeof cacheKey !== 'string' || !CACHE_KEY_PATTERN.test(cacheKey)) return null;
  if (typeof provider !== 'string' || !SITE_ICON_PROVIDERS.includes(provider)) return null;
  if (typeof status !== 'string' || !SITE_ICON_STATUSES.includes(status)) return null;
  if (typeof sourceOrigin !== 'string') return null;
  if (!isNumber(expiresAt) || !isNumber(fetchedAt) || !isNumber(lastAccessedAt) || !isNumber(failureCount)) return null;
  const entry: SiteIconCacheEntry = { cacheKey, provider, status, sourceOrigin, expiresAt, fetchedAt, lastAccessedAt, failureCount };
  if (isNumber(value.byteSize) && value.byteSize >= 0) entry.byteSize = value.byteSize;
  if (typeof value.contentType === 'string') entry.contentType = value.contentType;
  if (typeof value.failureReason === 'string' && SITE_ICON_FAILURE_REASONS.includes(value.failureReason)) {
    entry.failureReason = value.failureReason;
  }
  if (typeof value.localPath === 'string') entry.localPath = value.localPath;
  return entry;
}

export interface SiteIconCacheIndex {
  version: 1;
  entries: Record<string, SiteIconCacheEntry>;
  totalBytes: number;
  lastGcAt?: number;
}

export function normalizeSiteIconCache(value: unknown): SiteIconCacheIndex {
  if (!isRecord(value) || value.version !== 1 || !isRecord(value.entries)) {
    return structuredClone(LOCAL_DEFAULTS['local.siteIcons.cache']) as SiteIconCacheIndex;
  }
  const entries: Record<string, SiteIconCacheEntry> = {};
  for (const [key, raw] of Object.entries(value.entries)) {
    const entry = normalizeSiteIconCacheEntry(raw);
    if (entry && entry.cacheKey === key) entries[key] = entry;
  }
  const index: SiteIconCacheIndex = {
    version: 1,
    entries,
    totalBytes: isNumber(value.totalBytes) && value.totalBytes >= 0 ? value.totalBytes : 0,
  };
  if (isNumber(value.lastGcAt)) index.lastGcAt = value.lastGcAt;
  return index;
}

/** The value a local key holds after normalisation. */
export function normalizeLocalValue(key: string, value: unknown): unknown {
  switch (key) {
    case 'local.app.logLevel':
      return isLocalAppLogLevel(value) ? value : 'info';
    case 'local.updater.track':
      if (value === 'stable' || value === 'beta') return value;
      console.warn('[local-store] invalid updater track in local.json, falling back to stable:', value);
      return 'stable';
    case 'local.ocr.screenshotOverlayProvider':
      return typeof value === 'string' && OVERLAY_PROVIDERS.includes(value) ? value : 'auto';
    case 'local.translation.inputHeight':
      return isNumber(value) && value > 0 ? value : null;
    case 'local.app.anonymousInstallId':
      return typeof value === 'string' && value.trim() !== '' && Array.from(value).length <= 256 ? value : null;
    case 'local.siteIcons.cache':
      return normalizeSiteIconCache(value);
    case 'local.extensions.disabled':
      // Extension ids; anything else in the list is dropped, and a missing list means none is turned off.
      return Array.isArray(value) ? [...new Set(value.filter((id): id is string => typeof id === 'string' && id !== ''))] : [];
    default:
      return value;
  }
}
