import { describe, expect, it } from 'vitest';
import { redactSecrets } from './redactSecrets';

const R = '[REDACTED]';

describe('redactSecrets', () => {
  it.each([
    ['query values, names kept', 'GET https://h/p?q=1&api_key=abc&Token=t#f', `GET https://h/p?q=1&api_key=${R}&Token=${R}#f`],
    ['JSON string members', '{"password":"p\\"w","user":"u","apiKey":"k"}', `{"password":"${R}","user":"u","apiKey":"${R}"}`],
    ['authorization credentials keep the scheme', 'Authorization: Bearer abc.def', `Authorization: Bearer ${R}`],
    ['basic credentials', 'authorization: Basic dXNlcjpwYXNz', `authorization: Basic ${R}`],
    ['quoted values', "secret='s e c' and token=\"t\"", `secret='${R}' and token="${R}"`],
    ['bare values drop the Bearer word', 'token: Bearer abc rest', `token: ${R} rest`],
    ['bare values', 'failed with password=hunter2; code=42 secret=[x]', `failed with password=${R}; code=${R} secret=${R}`],
    ['JSON web tokens', 'got eyJhbGciOi.eyJzdWIiOj.SflKxwRJ here', `got ${R} here`],
    ['e-mail addresses', 'mail me at a.b+c@example.co.uk now', `mail me at ${R} now`],
    ['user-info passwords', 'proxy http://user:pa55@host/x', `proxy http://user:${R}@host/x`],
    ['nothing secret', 'plain text: nothing here', 'plain text: nothing here'],
  ])('%s', (_name, input, expected) => {
    expect(redactSecrets(input, R)).toBe(expected);
  });

  it('uses its own replacement by default and never fails', () => {
    expect(redactSecrets('?key=1')).toBe('?key=[redacted]');
    expect(redactSecrets('')).toBe('');
    expect(redactSecrets(undefined as unknown as string)).toBe('');
  });
});
