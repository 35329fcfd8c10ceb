import { describe, expect, it } from 'vitest';

import { swappedLanguages } from './swap';

describe('swapping languages', () => {
  it.each([
    ['a chosen source', { sourceLang: 'de', detectedLang: null, alternateTargetLang: 'es' }, { source: 'en', target: 'de' }],
    ['a detected source on Auto', { sourceLang: null, detectedLang: 'fr', alternateTargetLang: 'es' }, { source: 'en', target: 'fr' }],
    ['Auto with nothing detected but an alternate target', { sourceLang: null, detectedLang: null, alternateTargetLang: 'es' }, { source: 'en', target: 'es' }],
    ['Auto with the alternate equal to the target', { sourceLang: null, detectedLang: null, alternateTargetLang: 'en' }, null],
    ['Auto with no alternate', { sourceLang: null, detectedLang: null, alternateTargetLang: null }, null],
  ])('%s', (_case, inputs, expected) => {
    expect(swappedLanguages({ targetLang: 'en', ...inputs })).toEqual(expected);
  });
});
