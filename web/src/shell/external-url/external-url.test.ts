import { afterEach, describe, expect, it } from 'vitest';

import { setTransport } from '../../host';
import { fakeTransport } from '../../host/fakeTransport';
import { classifyExternalUrl, getSafeExternalUrl, openExternalUrl, searchDefaultBrowser } from '.';

afterEach(() => setTransport(null));

const EXTENSION = { permissions: ['open-url'], requireOpenUrlPermission: true };

describe('external URLs', () => {
  it.each([
    ['', {}, { ok: false, reason: 'empty' }],
    ['not a url', {}, { ok: false, reason: 'invalid-url' }],
    ['javascript:alert(1)', {}, { ok: false, reason: 'invalid-url' }],
    ['file:///etc/passwd', {}, { ok: false, reason: 'blocked-scheme', scheme: 'file' }],
    [' HTTPS://Example.test/a ', {}, { ok: true, url: 'https://example.test/a', scheme: 'https', isSafeScheme: true }],
    ['mailto:a@b.test', {}, { ok: true, url: 'mailto:a@b.test', scheme: 'mailto', isSafeScheme: true }],
    ['eudic://dict/word', {}, { ok: false, reason: 'missing-open-url-permission', scheme: 'eudic' }],
    ['eudic://dict/word', { permissions: ['open-url'] }, { ok: true, url: 'eudic://dict/word', scheme: 'eudic', isSafeScheme: false }],
    ['https://x.test/', { permissions: [], requireOpenUrlPermission: true }, { ok: false, reason: 'missing-open-url-permission', scheme: 'https' }],
    ['ftp://x.test/', EXTENSION, { ok: false, reason: 'scheme-not-allowed', scheme: 'ftp' }],
    ['java%0ascript:alert(1)', {}, { ok: false, reason: 'invalid-url' }],
    ['&#106;avascript:alert(1)', {}, { ok: false, reason: 'invalid-url' }],
    ['https://x.test/a#b%23c', {}, { ok: true, url: 'https://x.test/a#b%23c', scheme: 'https', isSafeScheme: true }],
    ['mailto:a@b.test?subject=a%26b', {}, { ok: true, url: 'mailto:a@b.test?subject=a%26b', scheme: 'mailto', isSafeScheme: true }],
  ])('%s with %j', (text, options, expected) => {
    expect(classifyExternalUrl(text, options)).toEqual(expected);
  });

  it('keeps the escapes of a search link, so its query reads back as typed', () => {
    const query = 'C++ & "Rust" 100% a=b #1';
    const link = `https://www.bing.com/search?q=${encodeURIComponent(query)}&form=QBLH`;
    const check = classifyExternalUrl(link);
    expect(check).toMatchObject({ ok: true, url: link });
    const opened = new URL(check.ok ? check.url : '');
    expect([...opened.searchParams.keys()]).toEqual(['q', 'form']);
    expect(opened.searchParams.get('q')).toBe(query);
  });

  it('opens only checked links through the host, and searches only for text', async () => {
    const host = fakeTransport();
    setTransport(host);
    await expect(openExternalUrl('eudic://dict/word')).rejects.toThrow('External URL rejected: missing-open-url-permission (eudic)');
    await openExternalUrl('https://x.test/p', EXTENSION);
    await searchDefaultBrowser('   ');
    await searchDefaultBrowser(' hello world ');
    expect(host.calls).toEqual([
      { cmd: 'open_external_url', args: { url: 'https://x.test/p' } },
      { cmd: 'search_default_browser', args: { query: 'hello world' } },
    ]);
    expect(getSafeExternalUrl('eudic://x', { permissions: ['open-url'] })).toBeNull();
  });
});
