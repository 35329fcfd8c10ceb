import { describe, expect, it } from 'vitest';

import { buildLanguageSections, languageLabel, recordChoice, searchSections } from './language-sections';
import { clickToken, normalForm, tokenize } from './word-tokens';

describe('word tokens', () => {
  it.each([
    ['state-of-the-art design, 2024!', ['state-of-the-art', 'design', ',', '2024', '!']],
    ["Don't stop", ["Don't", 'stop']],
    ['你好 世界', ['你', '好', '世', '界']],
  ])('tokenizes %s', (text, tokens) => expect(tokenize(text)).toEqual(tokens));

  it('normal form keeps letters only, lower-cased', () => {
    expect(normalForm("Don't")).toBe('dont');
    expect(normalForm('2024')).toBe('2024');
  });

  const tokens = tokenize('state-of-the-art design, 2024!');
  it.each([
    ['shift from design to the first token adds without repeating', ['design'], 0, 1, { shift: true }, { kind: 'lookup', words: ['design', 'state-of-the-art'] }],
    ['clicking the only selected word dismisses', ['design'], 1, 1, {}, { kind: 'dismiss' }],
    ['ctrl on a selected word of another case removes it', ['Design'], 1, -1, { ctrl: true }, { kind: 'dismiss' }],
    ['ctrl adds an unselected word', ['design'], 3, 1, { ctrl: true }, { kind: 'lookup', words: ['design', '2024'] }],
  ])('%s', (_name, selected, index, anchor, modifiers, outcome) => {
    expect(clickToken(tokens, selected, index, anchor, modifiers).outcome).toEqual(outcome);
  });
});

describe('language lists', () => {
  it.each([
    ['zh-TW', '繁體中文'],
    ['pt', 'Português (Portugal)'],
    ['xx', 'xx'],
    ['en-US', 'English'],
  ])('label of %s', (code, label) => expect(languageLabel(code)).toBe(label));

  it('orders the common section by usage, then the first nine in list order', () => {
    let state = { usage: {} as Record<string, number>, recent: [] as string[] };
    for (const code of ['fr', 'fr', 'fr', 'de']) state = recordChoice(state.usage, state.recent, code);
    const sections = buildLanguageSections({ usage: state.usage, recent: [], uiLanguage: 'en' });
    expect(sections.find((s) => s.id === 'common')!.options.map((o) => o.value)).toEqual(['fr', 'de', 'en', 'zh-Hans', 'zh-Hant', 'ja', 'ko', 'es', 'ru']);
    expect(state.recent).toEqual(['de', 'fr']);
  });

  it('searching "chin" finds both Chinese entries and Classical Chinese', () => {
    const found = searchSections(buildLanguageSections({ usage: {}, recent: [], uiLanguage: 'en' }), 'chin')[0].options.map((o) => o.value);
    expect(found.sort()).toEqual(['lzh', 'zh-Hans', 'zh-Hant']);
  });
});
