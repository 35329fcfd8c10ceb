// @vitest-environment node
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { findPair, fromApertium } from '../../../extensions/apertium/src/languages';
import { startApy, type ApyServer } from './testing/apertiumServer';
import { startBuiltin, type BuiltinUnderTest } from './testing/builtinRuntime';

describe('apertium language codes', () => {
  it.each([
    ['eng', 'en'],
    ['spa', 'es'],
    ['eng_US', 'en-US'],
    ['xyz', 'xyz'],
  ])('%s is %s', (code, expected) => expect(fromApertium(code)).toBe(expected));

  it('finds the exact pair first, then a variant by its base language', () => {
    const pairs = [
      { sourceLanguage: 'spa', targetLanguage: 'eng_US' },
      { sourceLanguage: 'spa', targetLanguage: 'eng' },
      { sourceLanguage: 'eng', targetLanguage: 'spa' },
    ];
    expect(findPair(pairs, 'es', 'en')).toEqual(pairs[1]);
    expect(findPair(pairs, 'es', 'en-US')).toEqual(pairs[0]);
    expect(findPair(pairs, 'en-GB', 'es')).toEqual(pairs[2]);
    expect(findPair(pairs, 'en', 'fr')).toBeNull();
  });
});

describe('apertium against a real APy server', () => {
  let apy: ApyServer;
  let ext: BuiltinUnderTest;
  beforeAll(async () => {
    apy = await startApy();
  }, 90_000);
  afterAll(async () => {
    await apy?.stop();
  });
  afterEach(async () => {
    await ext?.runtime.dispose();
  });

  async function translate(text: string, sourceLang: string, targetLang: string) {
    return ext.runtime.runCapabilityInstance({
      refKey: ext.refKey,
      capabilityId: 'translate',
      capabilityKind: 'translation',
      inputType: 'text',
      input: { type: 'text', text, translation: { text, sourceLang, targetLang } },
      context: { timeoutMs: 30_000 },
    });
  }

  it('translates "Hello world" from English to Spanish', async () => {
    ext = startBuiltin('apertium');
    await ext.configure({ serverUrl: `${apy.url}/` });
    await expect(translate('Hello world', 'en', 'es')).resolves.toEqual({ type: 'text', value: 'Hola Mundo' });
    await expect(translate('Hola', 'es', 'en-US')).resolves.toEqual({ type: 'text', value: 'Hello' });
  }, 60_000);

  it('fails with the server\'s explanation for a pair it lacks, and names its pairs', async () => {
    ext = startBuiltin('apertium');
    await ext.configure({ serverUrl: apy.url });
    await expect(translate('Hello', 'en', 'fr')).rejects.toThrow('That pair is not installed');
    await expect(ext.runtime.call(ext.instanceId, 'capability.languages', { config: { serverUrl: apy.url } }, 30_000)).resolves.toEqual(
      expect.arrayContaining([{ source: 'en', target: 'es' }, { source: 'es', target: 'en-US' }]),
    );
  }, 60_000);

  it('asks for a source language instead of guessing', async () => {
    ext = startBuiltin('apertium');
    await ext.configure({ serverUrl: apy.url });
    await expect(translate('Hello', 'auto', 'es')).rejects.toThrow('Apertium cannot detect the language: choose the source language');
  }, 60_000);
});
