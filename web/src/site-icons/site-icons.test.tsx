import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { installMockHost, type MockHost } from '../shell/testing/mock-transport';
import { resetSiteIconSourcesForTests, siteIconCacheKey, siteIconCandidates } from './site-icon-sources';
import { SiteIconView } from './SiteIconView';

afterEach(cleanup);

describe('site icon sources', () => {
  it.each([
    ['https://example.com/icons/a.png', ['https://example.com/icons/a.png', 'https://example.com/favicon.ico']],
    ['HTTP://Example.com/x.svg', ['http://example.com/x.svg', 'http://example.com/favicon.ico']],
    ['https://example.com/favicon.ico', ['https://example.com/favicon.ico']],
    ['data:image/png;base64,AAAA', []],
    ['https://', []],
  ])('%s', (address, expected) => {
    expect(siteIconCandidates(address)).toEqual(expected);
  });

  it('keys a source by the SHA-256 of its description, in the form the host accepts', async () => {
    const key = await siteIconCacheKey('https://a.example/x.png');
    expect(key).toBe('8acbc8603b99bd08b52bef0a7ab16b90a3facaab361ad5419659c2bccb117a4d');
    expect(await siteIconCacheKey('https://a.example/y.png')).not.toBe(key);
    expect(key).toMatch(/^[0-9a-f]{64}$/);
  });
});

describe('site icon view', () => {
  let host: MockHost;
  let cached: Record<string, string>;
  beforeEach(() => {
    resetSiteIconSourcesForTests();
    cached = {};
    host = installMockHost('main', {
      site_icon_cache_fetch: (args) => {
        const path = cached[(args as { url: string }).url];
        if (!path) throw new Error('fetch failed');
        return { localPath: path, byteSize: 10, contentType: 'image/png' };
      },
    });
  });

  it('shows the cached copy of the first source that loads', async () => {
    cached['https://example.com/favicon.ico'] = '/cache/site-icons/fav.ico';
    const { container } = render(<SiteIconView src="https://example.com/a.png" fallback={<span>fallback</span>} />);
    await waitFor(() => expect(container.querySelector('img')).not.toBeNull());
    expect(container.querySelector('img')!.getAttribute('src')).toBe(`velnor-asset://localhost/${encodeURIComponent('/cache/site-icons/fav.ico')}`);
    expect(host.callsOf('site_icon_cache_fetch').map((a) => (a as { url: string }).url)).toEqual(['https://example.com/a.png', 'https://example.com/favicon.ico']);
    for (const args of host.callsOf('site_icon_cache_fetch')) expect((args as { cacheKey: string }).cacheKey).toMatch(/^[0-9a-f]{64}$/);
  });

  it('tries the next source when a copy fails to draw, and shows the fallback when none is left', async () => {
    cached['https://example.com/a.png'] = '/cache/site-icons/a.png';
    const { container } = render(<SiteIconView src="https://example.com/a.png" fallback={<span>fallback</span>} />);
    await waitFor(() => expect(container.querySelector('img')).not.toBeNull());
    fireEvent.error(container.querySelector('img')!);
    await screen.findByText('fallback');
  });
});
