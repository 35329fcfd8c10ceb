// @vitest-environment node
// Web translators with no key, run through the sandbox against a loopback stub
// that replays answers in their services' documented shapes.
import { afterEach, describe, expect, it } from 'vitest';

import { startServiceCase, type ServiceCase } from './testing/serviceCase';
import { fixtureReply } from './testing/stubServer';

let service: ServiceCase | undefined;
afterEach(async () => {
  await service?.stop();
  service = undefined;
});

describe('google-translate', () => {
  const start = async (fixture: string) => (service = await startServiceCase('google-translate', fixture, (url) => ({ serverUrl: url })));

  it('translates sentences, joining their parts, and names the language it found', async () => {
    await start('translate-ok');
    await expect(service!.run('translate', 'Hello world. The house is red.', 'auto', 'es')).resolves.toEqual({
      type: 'text',
      value: 'Hola mundo. La casa es roja.',
      metadata: { detectedLanguage: 'en' },
    });
    const url = new URL(service!.stub.requests[0].url, 'http://x');
    expect(url.pathname).toBe('/translate_a/single');
    expect(url.searchParams.get('sl')).toBe('auto');
    expect(url.searchParams.get('tl')).toBe('es');
    expect(url.searchParams.getAll('dt')).toEqual(['t', 'bd', 'rm']);
    expect(url.searchParams.get('q')).toBe('Hello world. The house is red.');
  });

  it('answers a single word with its dictionary entries', async () => {
    await start('word-ok');
    await expect(service!.run('translate', 'house', 'en', 'zh-Hans')).resolves.toEqual({
      type: 'dictionary',
      value: [
        { type: 'text', text: 'casa' },
        { type: 'phonetics', items: [{ text: 'hous' }] },
        {
          type: 'definitions',
          items: [
            { pos: 'noun', meanings: ['casa (house, home, household)', 'vivienda (housing, dwelling, house)'] },
            { pos: 'verb', meanings: ['alojar'] },
          ],
        },
      ],
      metadata: { detectedLanguage: 'en' },
    });
    expect(new URL(service!.stub.requests[0].url, 'http://x').searchParams.get('tl')).toBe('zh-CN');
  });

  it('detects the language with its confidence, in the program’s codes', async () => {
    await start('detect-ok');
    await expect(service!.run('detect', '早上好')).resolves.toEqual({ type: 'language-detection', value: { language: 'zh-Hans', confidence: 0.94 } });
  });

  it.each([
    ['rate-limited', 'Google Translate is limiting requests from this computer; try again later'],
    ['bad-request', 'Google Translate answered HTTP 400'],
    ['malformed', 'Google Translate answered HTTP 200 with no JSON'],
    ['no-translation', 'Google Translate answered without a translation'],
  ])('fails on %s', async (fixture, message) => {
    await start(fixture);
    await expect(service!.run('translate', 'Hello', 'en', 'es')).rejects.toThrow(message);
  });
});

describe('bing-translate', () => {
  const TOKEN = fixtureReply('bing-translate', 'token').body;
  /** The stub hands out a session at /auth and answers the rest from `fixture`. */
  const start = async (fixture: string, tokenFixture = 'token') =>
    (service = await startServiceCase(
      'bing-translate',
      (request) => fixtureReply('bing-translate', request.url === '/auth' ? tokenFixture : fixture),
      (url) => ({ serverUrl: url, authUrl: `${url}/auth` }),
    ));

  it('translates with the session as a bearer token and the text in the body, reusing the session', async () => {
    await start('translate-ok');
    await expect(service!.run('translate', 'Hello world', 'auto', 'es')).resolves.toEqual({ type: 'text', value: 'Hola mundo', metadata: { detectedLanguage: 'en' } });
    await service!.run('translate', 'Hello world', 'en', 'es');
    const [auth, first, second] = service!.stub.requests;
    expect(auth).toMatchObject({ method: 'GET', url: '/auth' });
    expect(first).toMatchObject({ method: 'POST', url: '/translate?api-version=3.0&to=es' });
    expect(first.headers.authorization).toBe(`Bearer ${TOKEN}`);
    expect(JSON.parse(first.body)).toEqual([{ Text: 'Hello world' }]);
    expect(second.url).toBe('/translate?api-version=3.0&to=es&from=en');
    expect(service!.stub.requests).toHaveLength(3);
  });

  it('detects the language', async () => {
    await start('detect-ok');
    await expect(service!.run('detect', 'Guten Morgen')).resolves.toEqual({ type: 'language-detection', value: { language: 'de', confidence: 0.92 } });
    expect(service!.stub.requests[1].url).toBe('/detect?api-version=3.0');
  });

  it('renews a refused session once, then reports the service message', async () => {
    await start('unauthorized');
    await expect(service!.run('translate', 'Hello', 'en', 'es')).rejects.toThrow('The request is not authorized because credentials are missing or invalid.');
    expect(service!.stub.requests.map((r) => r.url)).toEqual(['/auth', '/translate?api-version=3.0&to=es&from=en', '/auth', '/translate?api-version=3.0&to=es&from=en']);
  });

  it.each([
    ['invalid-target', 'token', 'The target language is not valid.'],
    ['malformed', 'token', 'Bing Translator answered HTTP 200 with no JSON'],
    ['translate-ok', 'token-refused', 'Bing Translator refused a session (HTTP 403)'],
  ])('fails on %s (session: %s)', async (fixture, tokenFixture, message) => {
    await start(fixture, tokenFixture);
    await expect(service!.run('translate', 'Hello', 'en', 'xx')).rejects.toThrow(message);
  });
});

describe('deepl', () => {
  const KEY = 'deepl-key-5b7e:fx';
  const start = async (fixture: string, key = KEY) =>
    (service = await startServiceCase('deepl', fixture, (url) => ({ serverUrl: url, apiKey: key }), [key]));

  it('sends the key in the Authorization header and the variant the target needs', async () => {
    await start('translate-ok');
    await expect(service!.run('translate', 'Hello world', 'en-US', 'zh-Hans')).resolves.toEqual({ type: 'text', value: 'Hola mundo', metadata: { detectedLanguage: 'en' } });
    const [request] = service!.stub.requests;
    expect(request).toMatchObject({ method: 'POST', url: '/v2/translate' });
    expect(request.headers.authorization).toBe(`DeepL-Auth-Key ${KEY}`);
    expect(JSON.parse(request.body)).toEqual({ text: ['Hello world'], target_lang: 'ZH-HANS', source_lang: 'EN' });
    expect(service!.ext.logLines.filter((line) => line.includes(KEY))).toEqual([]);
  });

  it.each([
    ['wrong-key', 'DeepL refused the key: check the API key'],
    ['quota-exceeded', 'The DeepL quota of this key is used up for this billing period'],
    ['bad-target', "Value for 'target_lang' not supported."],
    ['malformed', 'DeepL answered HTTP 200 with no JSON'],
  ])('fails on %s', async (fixture, message) => {
    await start(fixture);
    await expect(service!.run('translate', 'Hello', 'auto', 'xx')).rejects.toThrow(message);
  });

  it('asks for the key before sending anything', async () => {
    await start('translate-ok', '');
    await expect(service!.run('translate', 'Hello', 'en', 'es')).rejects.toThrow('Set the DeepL API key first');
    expect(service!.stub.requests).toEqual([]);
  });
});
