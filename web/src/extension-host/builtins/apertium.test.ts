// @vitest-environment node
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { autoCandidates, bestFitting, carriesNoMarks, findPair, fromApertium, languageName, sampleOf, SAMPLE_CHARS, unknownShare } from '../../../extensions/apertium/src/languages';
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
  const cat = (target: string) => ({ sourceLanguage: 'cat', targetLanguage: target });
  it.each([
    ['each source into the target, then the target into the alternate', [eng('spa'), spa('eng')], 'en', 'es', [
      { pair: spa('eng'), into: 'en' },
      { pair: eng('spa'), into: 'es' },
    ]],
    ['a variant target by its base language', [spa('eng'), eng('spa')], 'en-GB', 'es', [
      { pair: spa('eng'), into: 'en-GB' },
      { pair: eng('spa'), into: 'es' },
    ]],
    ['the exact variant before its base, one pair a source', [spa('eng'), spa('eng_US')], 'en-US', '', [{ pair: spa('eng_US'), into: 'en-US' }]],
    ['every source that reaches the target', [eng('spa'), cat('spa')], 'es', 'fr', [
      { pair: eng('spa'), into: 'es' },
      { pair: cat('spa'), into: 'es' },
    ]],
    ['no alternate of the same language as the target', [spa('eng'), eng('spa')], 'en', 'en-US', [{ pair: spa('eng'), into: 'en' }]],
    ['nothing reaches the target nor the alternate', [eng('spa')], 'fr', 'de', []],
  ])('pairs to try on a text of unknown language: %s', (_, pairs, target, alternate, expected) =>
    expect(autoCandidates(pairs, target, alternate)).toEqual(expected));

  it.each([
    ['La casa es roja.', 0],
    ['*The *house *is Net.', 0.75],
    ['Him chat *est south the *table.', 2 / 6],
    ['*Der *Hund', 1],
    ['(*casa) roja * 3', 0.5],
    ['12 + 3', 0],
  ])('unknown words of "%s"', (marked, share) => expect(unknownShare(marked)).toBeCloseTo(share));

  it.each([
    ['La casa es roja.', true],
    ['5 * 3 = 15', true],
    ['item #1', false],
    ['*Velnor es grande.', false],
    ['La (#casa) es roja.', false],
    ['La casa @es roja.', false],
  ])('"%s" carries no marks: %s', (marked, expected) => expect(carriesNoMarks(marked)).toBe(expected));

  it('takes the candidate that knows the most, the earlier on a tie, none that misses half its words', () => {
    expect(bestFitting([{ id: 'a', share: 0.2 }, { id: 'b', share: 0 }, { id: 'c', share: 0 }])).toEqual({ id: 'b', share: 0 });
    expect(bestFitting([{ id: 'a', share: 0.5 }, { id: 'b', share: 1 }])).toBeNull();
    expect(bestFitting([])).toBeNull();
  });

  it('asks the pairs about the start of a long text only, cut at a blank', () => {
    expect(sampleOf('The house is red.')).toBe('The house is red.');
    const long = 'word '.repeat(200);
    const sample = sampleOf(long);
    expect(sample.length).toBeLessThanOrEqual(SAMPLE_CHARS);
    expect(sample).toMatch(/^(word )*word$/);
    expect(sampleOf('x'.repeat(SAMPLE_CHARS + 10))).toHaveLength(SAMPLE_CHARS);
  });

  it.each([
    ['en', 'English'],
    ['en-US', 'English'],
    ['zh-Hans', 'Chinese (Simplified)'],
    ['xx', 'xx'],
  ])('names %s %s', (code, name) => expect(languageName(code)).toBe(name));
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

  async function translateAuto(text: string, targetLang: string, alternateTargetLang: string) {
    return ext.runtime.runCapabilityInstance({
      refKey: ext.refKey,
      capabilityId: 'translate',
      capabilityKind: 'translation',
      inputType: 'text',
      input: { type: 'text', text, translation: { text, sourceLang: null, targetLang, alternateTargetLang } },
      context: { timeoutMs: 30_000 },
    });
  }

  it.each([
    ['English into English goes to the alternate target', 'The house is red.', 'en', 'es', 'La casa es roja.'],
    ['Spanish into English', 'La casa es roja.', 'en', 'es', 'The house is red.'],
    ['English into Spanish', 'The house is red.', 'es', 'en', 'La casa es roja.'],
    ['a name the pair does not know is no reason to refuse', 'Velnor is great.', 'en', 'es', 'Velnor Es sumo.'],
  ])('a text of unknown language: %s', async (_, text, target, alternate, expected) => {
    ext = startBuiltin('apertium');
    await ext.configure({ serverUrl: apy.url });
    await expect(translateAuto(text, target, alternate)).resolves.toMatchObject({ type: 'text', value: expected });
  }, 60_000);

  it.each([
    ['a text in neither language', 'Il gatto è sulla tavola.', 'en', 'es', 'English'],
    ['English into English without an alternate target', 'The house is red.', 'en', '', 'English'],
    ['a target no pair reaches', 'Hello', 'fr', 'es', 'French'],
  ])('a text of unknown language: %s gets no wrong translation', async (_, text, target, alternate, language) => {
    ext = startBuiltin('apertium');
    await ext.configure({ serverUrl: apy.url });
    await expect(translateAuto(text, target, alternate)).rejects.toThrow(`No installed Apertium pair translates this text into ${language}`);
  }, 60_000);
});
