import { describe, expect, it, vi } from 'vitest';

// Japanese texts arrive only when the test releases them, after Korean.
const gate = vi.hoisted(() => {
  let release: () => void = () => {};
  const japaneseLoaded = new Promise<void>((resolve) => {
    release = resolve;
  });
  return { japaneseLoaded, release: () => release() };
});

vi.mock('./resources', async (importOriginal) => {
  const original = await importOriginal<typeof import('./resources')>();
  return {
    ...original,
    loadLanguageTexts: async (language: string) => {
      if (language === 'ja') await gate.japaneseLoaded;
      return original.loadLanguageTexts(language);
    },
  };
});

import { changeAppUiLanguage, i18n, initI18n, loadedLanguages } from './index';

describe('language switches', () => {
  it('the last requested switch wins even when an earlier one loads last', async () => {
    await initI18n('en');
    const toJapanese = changeAppUiLanguage('ja');
    await changeAppUiLanguage('ko');
    expect(i18n.language).toBe('ko');
    gate.release();
    await toJapanese;
    expect(i18n.language).toBe('ko');
    expect(loadedLanguages()).toEqual(['en', 'ko']);
    expect(i18n.t('window.minimize')).toBe('최소화');
  });
});
