// The account client's request checks, reply checks and error normalising,
// the configuration rules, the namespace and the stored-ticket wrappers.
import { afterEach, describe, expect, it } from 'vitest';
import { ZodError } from 'zod';
import { fakeTransport } from '../host/fakeTransport';
import { setTransport } from '../host';
import { createAccountApiClient, setAccountFetchForTests } from './client';
import { deriveAccountSecureNamespace, resolveAccountServiceConfig, resolveTrustedAccountUrl } from './config';
import { AccountServiceError } from './errors';
import { isWebLoginTicketFresh, readWebLoginTicket } from './secure-store';

const config = resolveAccountServiceConfig({ apiUrl: 'https://api.example.com', websiteUrl: 'https://example.com', production: true });
const USER = { id: '4b4f5a2e-8f0c-4c1e-9b7a-1f2e3d4c5b6a', email: 'mira@example.com', name: 'Mira', image: null };
const SENT: Array<{ url: string; init: RequestInit }> = [];

function answer(status: number, body: string, headers: Record<string, string> = {}): void {
  SENT.length = 0;
  setAccountFetchForTests(async (url, init) => {
    SENT.push({ url, init });
    return new Response(body, { status, headers });
  });
}

async function failure(run: () => Promise<unknown>): Promise<AccountServiceError> {
  const error = await run().then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(AccountServiceError);
  return error as AccountServiceError;
}

afterEach(() => {
  setAccountFetchForTests(null);
  setTransport(null);
});

describe('account client', () => {
  const client = () => createAccountApiClient({ config, sessionToken: 'tok' });

  it('sends the bearer token and the trimmed, validated body', async () => {
    answer(200, JSON.stringify({ user: { ...USER, name: 'Mira K' } }));
    await client().updateAccountProfile({ name: '  Mira K ' });
    expect(SENT[0].url).toBe('https://api.example.com/api/v1/account/profile');
    expect(SENT[0].init.method).toBe('PATCH');
    const headers = new Headers(SENT[0].init.headers);
    expect(headers.get('authorization')).toBe('Bearer tok');
    expect(headers.get('content-type')).toBe('application/json');
    expect(SENT[0].init.body).toBe('{"name":"Mira K"}');
  });

  it('refuses a bad request body before sending anything', async () => {
    answer(200, '{}');
    const long = 'c'.repeat(257);
    await expect(
      createAccountApiClient({ config }).exchangeDesktopAuth({ code: ` ${long} `, codeVerifier: 'v'.repeat(43), machinePlatform: 'linux' }),
    ).rejects.toBeInstanceOf(ZodError);
    expect(SENT).toEqual([]);
  });

  it.each([
    ['an empty 200 where {ok:true} is expected', 200, '', {}, 'validation', 'Account API response shape is invalid.', undefined],
    ['a 200 that is not JSON', 200, 'oops', {}, 'validation', 'Account API returned invalid JSON.', undefined],
    ['a 401 without a body', 401, '', {}, 'api', 'Account API request failed.', { kind: 'unauthenticated', status: 401 }],
    ['a 503 with retry-after 2.1', 503, '', { 'retry-after': '2.1' }, 'api', 'Account API request failed.', { kind: 'server', retryAfterSeconds: 3 }],
    ['a retry-after of -5', 503, '', { 'retry-after': '-5' }, 'api', 'Account API request failed.', { retryAfterSeconds: 0 }],
    [
      'a lower-case session_not_found body',
      400,
      JSON.stringify({ error: { code: 'session_not_found', message: 'No session.' } }),
      {},
      'api',
      'No session.',
      { kind: 'unauthenticated', code: 'session_not_found' },
    ],
  ])('raises for %s', async (_name, status, body, headers, kind, message, normalized) => {
    answer(status, body, headers);
    const error = await failure(() => client().signOutDesktopSession());
    expect(error.kind).toBe(kind);
    expect(error.message).toBe(message);
    if (normalized) expect(error.normalizedApiError).toMatchObject(normalized);
    // Desktop sign-in codes are matched exactly.
    expect(error.desktopAuthCode).toBeUndefined();
  });

  it('reads a 429 retry-after date as the seconds until then', async () => {
    answer(429, '', { 'retry-after': new Date(Date.now() + 10_500).toUTCString() });
    const error = await failure(() => client().changeAccountPassword({ currentPassword: 'a', newPassword: 'bbbbbbbb' }));
    expect(error.normalizedApiError?.kind).toBe('rate-limited');
    expect(error.normalizedApiError?.retryAfterSeconds).toBeGreaterThanOrEqual(9);
    expect(error.normalizedApiError?.retryAfterSeconds).toBeLessThanOrEqual(11);
  });

  it('keeps a desktop sign-in code of the exchange', async () => {
    answer(400, JSON.stringify({ error: { code: 'CODE_EXPIRED' } }));
    const error = await failure(() =>
      createAccountApiClient({ config }).exchangeDesktopAuth({ code: 'c', codeVerifier: 'v'.repeat(43), machinePlatform: 'linux' }),
    );
    expect(error).toMatchObject({ kind: 'api', apiCode: 'CODE_EXPIRED', desktopAuthCode: 'CODE_EXPIRED', status: 400 });
  });

  it('refuses an exchange reply with a ticket but no expiry', async () => {
    const now = new Date().toISOString();
    answer(200, JSON.stringify({ desktop_session_token: 't', web_login_ticket: 'w', user: USER, checkedAt: now, expiresAt: now }));
    const error = await failure(() =>
      createAccountApiClient({ config }).exchangeDesktopAuth({ code: 'c', codeVerifier: 'v'.repeat(43), machinePlatform: 'linux' }),
    );
    expect(error.message).toBe('Account API response shape is invalid.');
  });

  it('raises a network failure when nothing answers', async () => {
    setAccountFetchForTests(() => Promise.reject(new TypeError('connection refused')));
    const error = await failure(() => client().getAccountMe());
    expect(error).toMatchObject({ kind: 'network', message: 'Account API request failed.' });
  });
});

describe('configuration', () => {
  it.each([
    [{ apiUrl: '', websiteUrl: '', production: false }, 'http://127.0.0.1:8787', null],
    [{ apiUrl: '', websiteUrl: 'https://example.com', production: true }, null, 'PUBLIC_API_URL must be configured for production builds.'],
    [{ apiUrl: 'http://api.example.com', websiteUrl: 'https://example.com', production: true }, null, 'PUBLIC_API_URL must be an http(s) URL.'],
    [{ apiUrl: 'ftp://localhost', websiteUrl: 'https://example.com', production: false }, null, 'PUBLIC_API_URL must be an http(s) URL.'],
    [{ apiUrl: 'http://[::1]:8787', websiteUrl: 'https://example.com', production: true }, 'http://[::1]:8787', null],
    [{ apiUrl: 'https://api.example.com', websiteUrl: 'http://example.com', production: true }, null, 'PUBLIC_WEBSITE_URL must be an http(s) URL.'],
  ])('resolves %j', (source, origin, message) => {
    if (message) {
      expect(() => resolveAccountServiceConfig(source)).toThrow(message);
      try {
        resolveAccountServiceConfig(source);
      } catch (error) {
        expect((error as AccountServiceError).kind).toBe('configuration');
      }
    } else {
      expect(resolveAccountServiceConfig(source).apiBaseUrl.origin).toBe(origin);
    }
  });

  it('refuses a path that escapes its origin', () => {
    expect(() => resolveTrustedAccountUrl(config.apiBaseUrl, '//evil.example/x')).toThrow('Configured account URL escaped its trusted origin.');
    expect(resolveTrustedAccountUrl(config.apiBaseUrl, '/a?b=1').toString()).toBe('https://api.example.com/a?b=1');
  });

  it('derives a namespace the host accepts, per service origin', async () => {
    const ns = await deriveAccountSecureNamespace(config);
    expect(ns).toMatch(/^direct:[0-9a-f]{64}$/);
    const other = resolveAccountServiceConfig({ apiUrl: 'https://other.example.com', websiteUrl: 'https://example.com', production: true });
    expect(await deriveAccountSecureNamespace(other)).not.toBe(ns);
  });
});

describe('stored web-login ticket', () => {
  it('clears a stored ticket that is not JSON and reads it as absent', async () => {
    const host = fakeTransport((cmd) => (cmd === 'account_web_login_ticket_get' ? 'not json' : null));
    setTransport(host);
    expect(await readWebLoginTicket('direct:' + '0'.repeat(64))).toBeNull();
    expect(host.calls.map((c) => c.cmd)).toEqual(['account_web_login_ticket_get', 'account_web_login_ticket_clear']);
  });

  it.each([
    [4_000, false],
    [6_000, true],
  ])('a ticket expiring in %i ms is fresh: %s', (ms, fresh) => {
    const now = Date.now();
    expect(isWebLoginTicketFresh({ ticket: 't', expiresAt: new Date(now + ms).toISOString() }, now)).toBe(fresh);
  });
});
