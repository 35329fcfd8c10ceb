// @vitest-environment node
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { findPair, fromApertium, pairReaching } from '../../../extensions/apertium/src/languages';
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

  const eng = (target: string) => ({ sourceLanguage: 'eng', targetLanguage: target });
  const spa = (target: string) => ({ sourceLanguage: 'spa', targetLanguage: target });
  it.each([
    ['one source reaches the target', [eng('spa'), spa('eng')], 'es', eng('spa')],
    ['a variant target by its base language', [spa('eng'), eng('spa')], 'en-GB', spa('eng')],
    ['the exact variant before its base', [spa('eng'), spa('eng_US')], 'en-US', spa('eng_US')],
    ['variants of one source count as one', [{ sourceLanguage: 'eng_US', targetLanguage: 'spa' }, eng('spa')], 'es', { sourceLanguage: 'eng_US', targetLanguage: 'spa' }],
    ['two sources reach the target', [eng('spa'), { sourceLanguage: 'cat', targetLanguage: 'spa' }], 'es', null],
    ['nothing reaches the target', [eng('spa')], 'fr', null],
  ])('a text of unknown language: %s', (_, pairs, target, expected) => expect(pairReaching(pairs, target)).toEqual(expected));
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

  it('translates a text of unknown language through the one pair reaching the target, else asks for the source language', async () => {
    ext = startBuiltin('apertium');
    await ext.configure({ serverUrl: apy.url });
    await expect(translate('The house is red.', 'auto', 'es')).resolves.toEqual({ type: 'text', value: 'La casa es roja.' });
    await expect(translate('Hello', 'auto', 'fr')).rejects.toThrow('Apertium cannot detect the language: choose the source language');
  }, 60_000);
});
