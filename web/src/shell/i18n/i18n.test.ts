import { afterEach, describe, expect, it } from 'vitest';
import { setTransport, type HostTransport } from '../../host';
import {
  changeAppUiLanguage,
  extensionMessagesFor,
  i18n,
  initI18n,
  loadedLanguages,
  registerExtensionLocales,
  removeExtensionLocales,
  resetI18nForTests,
  toAppUiLanguage,
} from './index';

afterEach(() => {
  resetI18nForTests();
  setTransport(null);
});

describe('interface language of a code', () => {
  it.each([
    ['zh-TW', 'zh-Hant'],
    ['zh_hk', 'zh-Hant'],
    ['zh-CN', 'zh-Hans'],
    ['ZH-hans', 'zh-Hans'],
    ['ja-JP', 'ja'],
    ['ko', 'ko'],
    ['fr-FR', 'en'],
    ['pt-BR', 'en'],
    ['zh', 'en'],
    ['', 'en'],
    [null, 'en'],
  ])('%s gives %s', (code, expected) => {
    expect(toAppUiLanguage(code)).toBe(expected);
  });
});

describe('initI18n and switching', () => {
  it('shows Traditional Chinese for zh-TW and English for de', async () => {
    await initI18n('zh-TW');
    expect(i18n.t('settings.tabs.preferences')).toBe('偏好設定');
    expect(loadedLanguages()).toEqual(['en', 'zh-Hant']);
    resetI18nForTests();
    await initI18n('de');
    expect(i18n.t('settings.tabs.preferences')).toBe('Preferences');
    expect(loadedLanguages()).toEqual(['en']);
  });

  it('falls back to English for a key the language lacks, and never shows the key', async () => {
    await initI18n('ja');
    i18n.addResource('en', 'translation', 'probe.onlyInEnglish', 'English only');
    expect(i18n.t('probe.onlyInEnglish')).toBe('English only');
  });

  it('inserts the product name and picks plural forms', async () => {
    await initI18n('en');
    expect(i18n.t('tray.showMainWindow')).toBe('Open Velnor');
    expect(i18n.t('marketplace.serviceCount', { count: 1 })).toBe('1 service');
    expect(i18n.t('marketplace.serviceCount', { count: 3 })).toBe('3 services');
    expect(i18n.t('updater.updatedTo', { version: '<b>1.2</b>' })).toBe('Updated to <b>1.2</b> ✓');
  });

  it('switching from Japanese to Korean keeps exactly English and Korean', async () => {
    await initI18n('ja');
    await changeAppUiLanguage('ko');
    expect(i18n.language).toBe('ko');
    expect(loadedLanguages()).toEqual(['en', 'ko']);
    expect(i18n.t('mainPanel.nav.settings')).toBe('설정');
    await changeAppUiLanguage('en');
    expect(loadedLanguages()).toEqual(['en']);
  });

  it('two quick switches end in the second language', async () => {
    await initI18n('en');
    const first = changeAppUiLanguage('ja');
    const second = changeAppUiLanguage('ko');
    await Promise.all([first, second]);
    expect(i18n.language).toBe('ko');
    expect(loadedLanguages()).toEqual(['en', 'ko']);
  });
});

describe('external extension messages', () => {
  function mockFiles(files: Record<string, string>): string[] {
    const reads: string[] = [];
    const transport: HostTransport = {
      async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
        expect(cmd).toBe('extension_read_external');
        const name = String(args.fileName);
        reads.push(name);
        if (!(name in files)) throw new Error('not found');
        return files[name] as T;
      },
      async listen() {
        return () => {};
      },
      async emit() {},
      windowLabel: () => 'main',
    };
    setTransport(transport);
    return reads;
  }

  it('a bundle for zh serves Simplified and Traditional Chinese', async () => {
    const reads = mockFiles({
      'locales/en.json': JSON.stringify({ title: 'Dictionary', nested: { hint: 'Look up' } }),
      'locales/zh.json': JSON.stringify({ title: '词典' }),
    });
    await initI18n('zh-Hans');
    await registerExtensionLocales('ext-1', 'acme.dict', 'external');
    expect(reads).toEqual(expect.arrayContaining(['locales/zh-Hans.json', 'locales/zh.json', 'locales/en.json']));
    expect(i18n.t('acme.dict.title')).toBe('词典');
    expect(i18n.t('acme.dict.nested.hint')).toBe('Look up');
    await changeAppUiLanguage('zh-Hant');
    expect(i18n.t('acme.dict.title')).toBe('词典');
    expect(extensionMessagesFor('ext-1', 'zh-Hant')).toEqual({ title: '词典', 'nested.hint': 'Look up' });
    removeExtensionLocales('ext-1');
    expect(i18n.exists('acme.dict.title')).toBe(false);
  });

  it('skips unreadable or non-object bundles', async () => {
    mockFiles({ 'locales/en.json': '[1,2]' });
    await initI18n('en');
    await registerExtensionLocales('ext-2', 'acme.none', 'external');
    expect(i18n.exists('acme.none.title')).toBe(false);
  });
});
