import { cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { normalizeLocalValue } from '../shell/settings/local-normalize';
import { installMockHost, type MockHost } from '../shell/testing/mock-transport';
import { resolveSiteIcon } from './resolve';
import { sha256Hex } from './sha256';
import { resetSiteIconFailuresForTests, SiteIcon, useSiteIconSources } from './SiteIcon';
import {
  FAILED_LIFETIME_MS,
  readSiteIconIndex,
  resetSiteIconIndexForTests,
  SITE_ICON_INDEX_KEY,
  updateSiteIconIndex,
  type SiteIconIndexEntry,
} from './site-icon-index';
import {
  identifySiteIconSource,
  normalizeSiteOrigin,
  siteIconCacheKey,
  siteIconCandidates,
  siteIconProviderCandidates,
} from './site-icon-sources';

// The local store as a map that normalises what it is given, as the real one does.
const local = vi.hoisted(() => ({ values: new Map<string, unknown>(), initialized: true }));
vi.mock('../shell/store', async () => {
  const { normalizeLocalValue: normalize } = await import('../shell/settings/local-normalize');
  return {
    isLocalStoreInitialized: () => local.initialized,
    localGet: (key: string) => local.values.get(key) ?? { version: 1, entries: {}, totalBytes: 0 },
    localSet: async (key: string, value: unknown) => {
      local.values.set(key, normalize(key, value));
    },
  };
});

const A = 't2.gstatic.com';
const B = 'icons.duckduckgo.com';
const serviceA = (origin: string) =>
  `https://${A}/faviconV2?client=SOCIAL&type=FAVICON&fallback_opts=TYPE,SIZE,URL&url=${encodeURIComponent(origin)}&size=32`;
const asset = (path: string) => `velnor-asset://localhost/${encodeURIComponent(path)}`;
const HOUR = 3_600_000;

afterEach(cleanup);

describe('site icon sources', () => {
  it('a /favicon.ico URL gives service A, service B and itself', () => {
    expect(siteIconCandidates('https://example.com/favicon.ico')).toEqual([
      serviceA('https://example.com'),
      `https://${B}/ip3/example.com.ico`,
      'https://example.com/favicon.ico',
    ]);
  });

  it.each([
    [serviceA('example.com').replace(encodeURIComponent('example.com'), 'example.com'), { provider: 'gstatic-favicon', sourceOrigin: 'https://example.com' }],
    [`https://${B}/ip3/docs.example.org.ICO`, { provider: 'duckduckgo-favicon', sourceOrigin: 'https://docs.example.org' }],
    ['http://example.com:8080/favicon.ico', { provider: 'origin-favicon', sourceOrigin: 'http://example.com:8080' }],
    ['https://example.com/favicon.ico?v=2', { provider: 'origin-favicon', sourceOrigin: 'https://example.com' }],
    ['https://example.com/logo.png', null],
    ['ftp://example.com/favicon.ico', null],
  ])('identifies %s', (url, expected) => {
    expect(identifySiteIconSource(url)).toEqual(expected);
  });

  it('a plain image is its own single candidate; the service A entry of a site names it encoded', () => {
    expect(siteIconCandidates('https://example.com/logo.png')).toEqual(['https://example.com/logo.png']);
    expect(siteIconProviderCandidates('example.com')[0]).toEqual({ provider: 'gstatic-favicon', sourceOrigin: 'https://example.com', size: 32, url: serviceA('https://example.com') });
    expect(siteIconProviderCandidates('not a site')).toEqual([]);
    expect(normalizeSiteOrigin('  https://a.example/x?y ')).toBe('https://a.example');
    expect(normalizeSiteOrigin('mailto:a@b.c')).toBeNull();
  });

  it('keys carry the descriptor: the same URL the same key, a changed path letter another', async () => {
    const key = await siteIconCacheKey('https://a.example/x.png');
    expect(key).toMatch(/^[0-9a-f]{64}$/);
    expect(await siteIconCacheKey('https://a.example/x.png')).toBe(key);
    expect(await siteIconCacheKey('https://a.example/X.png')).not.toBe(key);
    const expectedText = JSON.stringify({ resolverVersion: 'site-icon-v1', provider: 'remote-image', sourceOrigin: 'https://a.example', url: 'https://a.example/x.png' });
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(expectedText));
    expect(key).toBe(Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join(''));
  });
});

describe('sha256Hex', () => {
  const platformDigest = async (bytes: Uint8Array) =>
    Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as BufferSource)), (b) => b.toString(16).padStart(2, '0')).join('');
  // Around the padding's block edges (55/56, 63/64 bytes), several blocks, multi-byte text.
  it.each([0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 1000])('agrees with the platform digest for %i bytes', async (n) => {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 37 + 11) & 0xff);
    expect(sha256Hex(bytes)).toBe(await platformDigest(bytes));
  });

  it('agrees for text beyond ASCII and gives the known digest of "abc"', async () => {
    const text = new TextEncoder().encode('https://例え.jp/アイコン.png?ü=ß');
    expect(sha256Hex(text)).toBe(await platformDigest(text));
    expect(sha256Hex(new TextEncoder().encode('abc'))).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  });
});

function entry(cacheKey: string, lastAccessedAt: number, extra: Partial<SiteIconIndexEntry> = {}): SiteIconIndexEntry {
  return {
    cacheKey,
    provider: 'remote-image',
    status: 'ready',
    sourceOrigin: 'https://a.example',
    expiresAt: lastAccessedAt + 720 * HOUR,
    fetchedAt: lastAccessedAt,
    lastAccessedAt,
    failureCount: 0,
    byteSize: 10,
    localPath: `/c/${cacheKey}.png`,
    ...extra,
  };
}
const keyOf = (n: number) => n.toString(16).padStart(64, '0');

let host: MockHost;
beforeEach(() => {
  local.values.clear();
  local.initialized = true;
  resetSiteIconIndexForTests();
  resetSiteIconFailuresForTests();
  host = installMockHost('main', { site_icon_cache_remove: () => null });
});

describe('site icon index', () => {
  it('513 entries after a download prune the least recently accessed and removes its file', async () => {
    const entries: Record<string, SiteIconIndexEntry> = {};
    for (let i = 0; i < 511; i++) entries[keyOf(i + 1)] = entry(keyOf(i + 1), 10_000 + i);
    entries[keyOf(999)] = entry(keyOf(999), 5_000); // the oldest, listed last
    local.values.set(SITE_ICON_INDEX_KEY, { version: 1, entries, totalBytes: 0 });
    host.handle('site_icon_cache_fetch', () => ({ localPath: '/c/new.png', byteSize: 10, contentType: 'image/png' }));
    const resolution = await resolveSiteIcon('https://a.example/new.png', { now: () => 50_000 });
    expect(resolution).toEqual({ src: asset('/c/new.png'), status: 'refreshed' });
    const index = readSiteIconIndex();
    expect(Object.keys(index.entries)).toHaveLength(512);
    expect(index.entries[keyOf(999)]).toBeUndefined();
    expect(host.callsOf('site_icon_cache_remove')).toEqual([{ cacheKeys: [keyOf(999)] }]);
    expect(index.lastGcAt).toBe(50_000);
    expect(index.totalBytes).toBe(512 * 10);
  });

  it('prunes by size, oldest first, and drops expired failures without removing files', async () => {
    local.values.set(SITE_ICON_INDEX_KEY, {
      version: 1,
      entries: {
        [keyOf(1)]: entry(keyOf(1), 1, { byteSize: 52_428_800 }),
        [keyOf(2)]: entry(keyOf(2), 2, { byteSize: 1 }),
        [keyOf(3)]: entry(keyOf(3), 3, { status: 'failed', expiresAt: 100, failureReason: 'network', localPath: undefined, byteSize: undefined }),
      },
      totalBytes: 0,
    });
    await updateSiteIconIndex((index) => index, 200);
    expect(Object.keys(readSiteIconIndex().entries)).toEqual([keyOf(2)]);
    expect(host.callsOf('site_icon_cache_remove')).toEqual([{ cacheKeys: [keyOf(1)] }]);
  });

  it('changes run one after another, and a failed one does not stop the next', async () => {
    const order: string[] = [];
    const first = updateSiteIconIndex(() => {
      order.push('first');
      throw new Error('broken');
    });
    const second = updateSiteIconIndex((index) => {
      order.push('second');
      index.entries[keyOf(7)] = entry(keyOf(7), 1);
      return index;
    });
    await expect(first).rejects.toThrow('broken');
    await second;
    expect(order).toEqual(['first', 'second']);
    expect(readSiteIconIndex().entries[keyOf(7)]).toBeDefined();
  });

  it('a stored index of another version reads as the default', () => {
    expect(normalizeLocalValue(SITE_ICON_INDEX_KEY, { version: 2, entries: { x: {} } })).toEqual({ version: 1, entries: {}, totalBytes: 0 });
  });
});

describe('resolving', () => {
  it('a 404 of the first candidate is remembered for 24 h and drops it while the others show', async () => {
    host.handle('site_icon_cache_fetch', () => Promise.reject({ kind: 'httpStatus', status: 404 }));
    const icon = 'https://example.com/favicon.ico';
    const first = serviceA('https://example.com');
    const { result } = renderHook(() => useSiteIconSources(icon));
    expect(result.current).toEqual([first, `https://${B}/ip3/example.com.ico`, icon]);
    await waitFor(() => expect(result.current).toEqual([`https://${B}/ip3/example.com.ico`, icon]));
    const stored = readSiteIconIndex().entries[await siteIconCacheKey(first)];
    expect(stored).toMatchObject({ status: 'failed', failureReason: 'http-status', failureCount: 1, provider: 'gstatic-favicon', sourceOrigin: 'https://example.com' });
    expect(stored.expiresAt - stored.fetchedAt).toBe(FAILED_LIFETIME_MS);
    // Only the first candidate downloads.
    expect(host.callsOf('site_icon_cache_fetch').map((a) => a.url)).toEqual([first]);
    expect(await resolveSiteIcon(first, { now: () => stored.fetchedAt + FAILED_LIFETIME_MS - 1 })).toEqual({ src: first, status: 'failed', failureReason: 'http-status' });
    expect(host.callsOf('site_icon_cache_fetch')).toHaveLength(1);
  });

  it('a network failure keeps the remote candidate', async () => {
    host.handle('site_icon_cache_fetch', () => Promise.reject({ kind: 'network', message: 'site icon download failed: x' }));
    const { result } = renderHook(() => useSiteIconSources('https://a.example/logo.png'));
    await waitFor(() => expect(host.callsOf('site_icon_cache_fetch')).toHaveLength(1));
    await waitFor(async () => expect(readSiteIconIndex().entries[await siteIconCacheKey('https://a.example/logo.png')]?.failureReason).toBe('network'));
    expect(result.current).toEqual(['https://a.example/logo.png']);
  });

  it('a cached icon comes first, ahead of its remote URL; an expired one still shows while it refreshes', async () => {
    const url = 'https://a.example/logo.png';
    const key = await siteIconCacheKey(url);
    local.values.set(SITE_ICON_INDEX_KEY, { version: 1, entries: { [key]: entry(key, 0, { expiresAt: 10, localPath: '/c/old.png' }) }, totalBytes: 0 });
    host.handle('site_icon_cache_fetch', () => ({ localPath: '/c/new.png', byteSize: 3, contentType: 'image/png' }));
    expect(await resolveSiteIcon(url, { now: () => 20 })).toEqual({ src: asset('/c/old.png'), status: 'hit' });
    await waitFor(() => expect(readSiteIconIndex().entries[key].localPath).toBe('/c/new.png'));
    const { result } = renderHook(() => useSiteIconSources(url));
    await waitFor(() => expect(result.current).toEqual([asset('/c/new.png'), url]));
  });

  it('the first render already shows what the index holds: a cached file first, a permanent failure left out', async () => {
    const icon = 'https://example.com/favicon.ico';
    const first = serviceA('https://example.com');
    const second = `https://${B}/ip3/example.com.ico`;
    const [failedKey, cachedKey] = [await siteIconCacheKey(first), await siteIconCacheKey(second)];
    const now = Date.now();
    local.values.set(SITE_ICON_INDEX_KEY, {
      version: 1,
      entries: {
        [failedKey]: entry(failedKey, now, { status: 'failed', failureReason: 'http-status', expiresAt: now + HOUR, localPath: undefined, byteSize: undefined, provider: 'gstatic-favicon' }),
        [cachedKey]: entry(cachedKey, now, { localPath: '/c/b.ico', provider: 'duckduckgo-favicon' }),
      },
      totalBytes: 0,
    });
    const { container } = render(<SiteIcon iconUrl={icon} />);
    // Before any answer of the resolver: no remote address was put in the page first.
    expect(container.querySelector('img')!.getAttribute('src')).toBe(asset('/c/b.ico'));
    const { result } = renderHook(() => useSiteIconSources(icon));
    expect(result.current).toEqual([asset('/c/b.ico'), second, icon]);
  });

  it('without the local store nothing is downloaded', async () => {
    local.initialized = false;
    expect(await resolveSiteIcon('https://a.example/x.png')).toEqual({ src: 'https://a.example/x.png', status: 'disabled' });
    expect(await resolveSiteIcon('data:image/png;base64,AA')).toMatchObject({ status: 'disabled' });
    expect(host.callsOf('site_icon_cache_fetch')).toHaveLength(0);
  });
});

describe('site icon', () => {
  it('moves past a source that fails to load and shows the fallback when none is left', async () => {
    host.handle('site_icon_cache_fetch', () => ({ localPath: '/c/a.png', byteSize: 3, contentType: 'image/png' }));
    const { container } = render(<SiteIcon iconUrl="https://a.example/a.png" fallback={<span>fallback</span>} />);
    await waitFor(() => expect(container.querySelector('img')!.getAttribute('src')).toBe(asset('/c/a.png')));
    expect(container.querySelector('img')!.getAttribute('draggable')).toBe('false');
    fireEvent.error(container.querySelector('img')!);
    await waitFor(() => expect(container.querySelector('img')!.getAttribute('src')).toBe('https://a.example/a.png'));
    fireEvent.error(container.querySelector('img')!);
    await screen.findByText('fallback');
  });
});
