// @vitest-environment node
// Web translation services, run through the sandbox against a loopback stub
// that replays their recorded answers.
import { afterEach, describe, expect, it } from 'vitest';

import { startBuiltin, type BuiltinUnderTest } from './testing/builtinRuntime';
import { fixtureReply, startStub, type StubServer } from './testing/stubServer';

let stub: StubServer | undefined;
let ext: BuiltinUnderTest | undefined;
afterEach(async () => {
  await ext?.runtime.dispose();
  await stub?.close();
});

async function start(name: string, fixture: string, values: (url: string) => Record<string, unknown>, secrets: string[] = []) {
  stub = await startStub(() => fixtureReply(name, fixture));
  ext = startBuiltin(name);
  await ext.configure(values(stub.url), secrets);
  return ext;
}

function run(capabilityId: string, text: string, sourceLang: string, targetLang: string) {
  return ext!.runtime.runCapabilityInstance({
    refKey: ext!.refKey,
    capabilityId,
    input: { type: 'text', text, translation: { text, sourceLang, targetLang } },
    context: { timeoutMs: 30_000 },
  });
}

describe('libretranslate', () => {
  const settings = (url: string) => ({ serverUrl: url, apiKey: 'lt-key-93c1' });

  it('translates with the key in the JSON body, not the address', async () => {
    await start('libretranslate', 'translate-ok', settings, ['lt-key-93c1']);
    await expect(run('translate', 'Hello world', 'auto', 'es')).resolves.toEqual({ type: 'text', value: 'Hola mundo', metadata: { detectedLanguage: 'en' } });
    const [request] = stub!.requests;
    expect(request).toMatchObject({ method: 'POST', url: '/translate' });
    expect(JSON.parse(request.body)).toEqual({ q: 'Hello world', source: 'auto', target: 'es', format: 'text', api_key: 'lt-key-93c1' });
  });

  it('detects the language with a confidence from 0 to 1', async () => {
    await start('libretranslate', 'detect-ok', (url) => ({ serverUrl: url }));
    await expect(run('detect', 'Bonjour', 'auto', '')).resolves.toEqual({ type: 'language-detection', value: { language: 'fr', confidence: 0.875 } });
    expect(stub!.requests[0].url).toBe('/detect');
    expect(JSON.parse(stub!.requests[0].body)).toEqual({ q: 'Bonjour' });
  });

  it('lists its pairs from /languages', async () => {
    await start('libretranslate', 'languages-ok', (url) => ({ serverUrl: url }));
    await expect(ext!.runtime.call(ext!.instanceId, 'capability.languages', { config: { serverUrl: stub!.url } }, 30_000)).resolves.toEqual([
      { source: 'en', target: 'es' },
      { source: 'en', target: 'fr' },
      { source: 'es', target: 'en' },
    ]);
  });

  it.each([
    ['invalid-key', 'Invalid API key'],
    ['unsupported-language', 'xx is not supported'],
    ['malformed', 'LibreTranslate answered HTTP 502 with no JSON'],
  ])('fails on %s', async (fixture, message) => {
    await start('libretranslate', fixture, settings, ['lt-key-93c1']);
    await expect(run('translate', 'Hello', 'en', 'es')).rejects.toThrow(message);
  });
});

describe('mymemory', () => {
  const settings = (url: string) => ({ serverUrl: url, email: 'me@example.org' });

  it('translates a language pair', async () => {
    await start('mymemory', 'translate-ok', settings);
    await expect(run('translate', 'Hello world', 'en', 'es')).resolves.toEqual({ type: 'text', value: 'Hola mundo' });
    expect(stub!.requests[0].url).toBe('/get?q=Hello%20world&langpair=en%7Ces&de=me%40example.org');
  });

  it.each([
    ['quota-exceeded', 'MYMEMORY WARNING: YOU USED ALL AVAILABLE FREE TRANSLATIONS FOR TODAY.'],
    ['invalid-language', "'XX' IS AN INVALID TARGET LANGUAGE"],
    ['malformed', 'MyMemory answered HTTP 200 with no JSON'],
  ])('fails on %s, even under HTTP 200', async (fixture, message) => {
    await start('mymemory', fixture, settings);
    await expect(run('translate', 'Hello', 'en', 'xx')).rejects.toThrow(message);
  });

  it('never reaches the real service from a test', async () => {
    ext = startBuiltin('mymemory');
    await ext.configure({});
    await expect(run('translate', 'Hello', 'en', 'es')).rejects.toThrow('The test harness refuses api.mymemory.translated.net');
  });

  it('asks for a source language before sending anything', async () => {
    await start('mymemory', 'translate-ok', settings);
    await expect(run('translate', 'Hello', 'auto', 'es')).rejects.toThrow('MyMemory cannot detect the language: choose the source language');
    expect(stub!.requests).toEqual([]);
  });
});
