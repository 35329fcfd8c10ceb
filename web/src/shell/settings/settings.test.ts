import { afterEach, describe, expect, it, vi } from 'vitest';

import { DEFAULTS, HOST_NO_LANGUAGE_DETECTION_REF, LOCAL_DEFAULTS } from './defaults';
import {
  COMMON_LANGUAGE_COUNT,
  LANGUAGE_CATALOG,
  canonicalizeLangCode,
  chooseInterfaceLanguage,
  chooseTargetLanguage,
  getLanguageLabel,
  interfaceLanguageFor,
  matchLangTag,
  pairForAlternate,
  pairForTarget,
  preferredLanguages,
  resolveCatalogLangCode,
} from './languages';
import { normalizeLocalValue, normalizeSiteIconCache } from './local-normalize';
import { normalizeFloatOpacity, normalizeInputRows, normalizeLoadedSettings } from './normalize';
import { applyFloatOpacityValue, floatOpacityStyle } from './side-effects';

afterEach(() => vi.restoreAllMocks());

describe('key tables', () => {
  it('hold 74 settings keys and 42 local keys', () => {
    expect(Object.keys(DEFAULTS)).toHaveLength(74);
    expect(Object.keys(LOCAL_DEFAULTS)).toHaveLength(42);
  });

  it('carry the built-in default sets, bindings and layouts', () => {
    expect(HOST_NO_LANGUAGE_DETECTION_REF).toBe(
      'capability-ref:v1:host:host%3Alanguage-detection%3Anone:cap-01jzk7t9e5b9tk3d1z2e3h0001',
    );
    expect(DEFAULTS['languageDetection.defaultSet']).toEqual({
      capability: 'language-detection',
      strategy: 'none',
      members: [{ capabilityInstanceRefKey: HOST_NO_LANGUAGE_DETECTION_REF, enabled: true }],
    });
    const bindings = DEFAULTS['surface.bindings'] as Array<{ id: string; slotId: string }>;
    expect(bindings.map((b) => b.id)).toEqual([
      'builtin.translation/header:catalog-executable:app:workflow/ocr-run',
      'builtin.translation/input-executables:catalog-executable:app:core/copy',
      'builtin.translation/result-executables:catalog-executable:app:core/copy',
    ]);
    const layout = DEFAULTS['capsule.layout'] as Array<{ executableId?: string; groupRole?: string; children?: Array<{ executableId: string }> }>;
    expect(layout.map((item) => item.executableId ?? item.groupRole)).toEqual([
      'app:translation/selection-translate',
      'app:core/open-in-browser',
      'default-system',
    ]);
    expect(layout[2].children?.map((c) => c.executableId)).toEqual([
      'app:core/copy',
      'app:core/cut',
      'app:core/paste',
      'app:keyboard/select-all',
    ]);
  });
});

describe('language catalogue', () => {
  it('lists 80 languages, the common ones first', () => {
    expect(LANGUAGE_CATALOG).toHaveLength(80);
    expect(new Set(LANGUAGE_CATALOG.map((l) => l.code)).size).toBe(80);
    expect(LANGUAGE_CATALOG.slice(0, COMMON_LANGUAGE_COUNT).map((l) => l.code)).toEqual([
      'en', 'zh-Hans', 'zh-Hant', 'ja', 'ko', 'fr', 'de', 'es', 'ru',
    ]);
    expect(LANGUAGE_CATALOG.at(-1)?.code).toBe('vi');
  });

  it.each([
    ['zh', 'zh-Hans'],
    ['zh-CN', 'zh-Hans'],
    ['zh-SG', 'zh-Hans'],
    ['zh-Hans-CN', 'zh-Hans'],
    ['zh-TW', 'zh-Hant'],
    ['zh-HK', 'zh-Hant'],
    ['zh-MO', 'zh-Hant'],
    ['zh-Hant-TW', 'zh-Hant'],
    ['pt', 'pt-PT'],
    ['tl', 'fil'],
    ['de', 'de'],
  ])('canonicalises %s to %s', (code, expected) => {
    expect(canonicalizeLangCode(code)).toBe(expected);
  });

  it.each([
    ['en-US', 'en'],
    ['  fr-CA ', 'fr'],
    ['zh-CN', 'zh-Hans'],
    ['pt', 'pt-PT'],
    ['pt-BR', 'pt-BR'],
    ['mn-Mong-CN', 'mn-Mong'],
    ['sr-Cyrl-RS', 'sr-Cyrl'],
    ['tl', 'fil'],
    ['', undefined],
    ['   ', undefined],
    ['xx', undefined],
  ])('resolves %s to %s', (code, expected) => {
    expect(resolveCatalogLangCode(code)).toBe(expected);
  });

  it('matches tags by prefix and the bare pt rule', () => {
    expect(matchLangTag('en', 'en-GB')).toBe(true);
    expect(matchLangTag('zh', 'zh-Hans')).toBe(true);
    expect(matchLangTag('pt', 'pt-BR')).toBe(true);
    expect(matchLangTag('en', 'es')).toBe(false);
    expect(matchLangTag('pt-BR', 'pt-PT')).toBe(false);
  });

  it('labels a code with its native name', () => {
    expect(getLanguageLabel('zh-TW')).toBe('繁體中文');
    expect(getLanguageLabel('qq')).toBe('qq');
  });

  it.each([
    ['alternate equal to the target', pairForAlternate('en', { target: 'en', alternate: 'es' }), { target: 'es', alternate: 'en' }],
    ['target alias with a same-language alternate', pairForTarget('zh-CN', 'zh-Hans'), { target: 'zh-Hans', alternate: 'en' }],
    ['target kept alternate', pairForTarget('ja', 'de'), { target: 'ja', alternate: 'de' }],
    ['unresolvable target', pairForTarget('??', 'de'), { target: 'en', alternate: 'de' }],
    ['unresolvable alternate', pairForAlternate('??', { target: 'en', alternate: 'en' }), { target: 'en', alternate: 'es' }],
  ])('forms the target pair: %s', (_name, pair, expected) => {
    expect(pair).toEqual(expected);
  });

  it('chooses first-start languages from the preferred list', () => {
    expect(chooseInterfaceLanguage(['fr-CA', 'de'])).toBe('en');
    expect(chooseTargetLanguage(['fr-CA', 'de'])).toBe('fr');
    expect(chooseInterfaceLanguage(['zh'])).toBe('zh-Hans');
    expect(chooseInterfaceLanguage(['de', 'ja-JP'])).toBe('ja');
    expect(chooseTargetLanguage(['xx-YY'])).toBe('en');
    expect(interfaceLanguageFor('zh_hk')).toBe('zh-Hant');
    expect(interfaceLanguageFor('pt-BR')).toBeUndefined();
    expect(preferredLanguages({ language: 'de-DE', languages: ['de-DE', '', 'en'] })).toEqual(['de-DE', 'de-DE', 'en']);
  });
});

describe('settings normalisation', () => {
  it.each([
    [{ dark: 2, light: 'x' }, { dark: 1, light: 0.82 }],
    ['dark', { dark: 0.8, light: 0.82 }],
    [{ dark: -1, light: Number.NaN }, { dark: 0, light: 0.82 }],
  ])('reads opacity %j as %j', (value, expected) => {
    expect(normalizeFloatOpacity(value)).toEqual(expected);
  });

  it.each([
    [9, 3, { min: 3, max: 3 }],
    [2, 9, { min: 2, max: 4 }],
    [0, 0, { min: 1, max: 1 }],
    ['a', null, { min: 2, max: 4 }],
  ])('clamps rows %j/%j', (min, max, expected) => {
    expect(normalizeInputRows(min, max)).toEqual(expected);
  });

  it('keeps a valid stored alternate when choosing the target at first start', () => {
    const loaded = normalizeLoadedSettings([['translation.alternateTargetLang', 'ja']], ['de-AT']);
    expect(loaded.values['translation.defaultTargetLang']).toBe('de');
    expect(loaded.values['translation.alternateTargetLang']).toBe('ja');
    expect(loaded.missing).toContain('translation.defaultTargetLang');
    expect(loaded.changed).toEqual([]);
  });

  it('replaces a stored null interface language', () => {
    const loaded = normalizeLoadedSettings([['app.language', null]], ['ko-KR']);
    expect(loaded.values['app.language']).toBe('ko');
    expect(loaded.changed).toEqual(['app.language']);
  });
});

describe('local normalisation', () => {
  it.each([
    ['local.app.logLevel', 'debug', 'debug'],
    ['local.app.logLevel', 'trace', 'info'],
    ['local.ocr.screenshotOverlayProvider', 'native', 'native'],
    ['local.ocr.screenshotOverlayProvider', 'gdi', 'auto'],
    ['local.translation.inputHeight', 120, 120],
    ['local.translation.inputHeight', 0, null],
    ['local.app.anonymousInstallId', 'abc', 'abc'],
    ['local.app.anonymousInstallId', '  ', null],
    ['local.app.anonymousInstallId', 'x'.repeat(257), null],
    ['local.nav.width', 9999, 9999],
    ['local.extensions.disabled', ['extension:community/a', 'extension:community/a', 7, ''], ['extension:community/a']],
    ['local.extensions.disabled', 'extension:community/a', []],
  ])('normalises %s = %j', (key, value, expected) => {
    expect(normalizeLocalValue(key, value)).toEqual(expected);
  });

  it('keeps only valid site-icon entries with their known fields', () => {
    const key = 'a'.repeat(64);
    const good = {
      cacheKey: key,
      provider: 'gstatic-favicon',
      status: 'ready',
      sourceOrigin: 'https://example.org',
      expiresAt: 2,
      fetchedAt: 1,
      lastAccessedAt: 1,
      failureCount: 0,
      byteSize: 100,
      failureReason: 'bogus',
      extra: true,
    };
    const cache = normalizeSiteIconCache({
      version: 1,
      entries: { [key]: good, ['b'.repeat(64)]: { ...good }, bad: { ...good, cacheKey: 'bad' } },
      totalBytes: -5,
      lastGcAt: 7,
    });
    expect(cache).toEqual({
      version: 1,
      entries: {
        [key]: {
          cacheKey: key,
          provider: 'gstatic-favicon',
          status: 'ready',
          sourceOrigin: 'https://example.org',
          expiresAt: 2,
          fetchedAt: 1,
          lastAccessedAt: 1,
          failureCount: 0,
          byteSize: 100,
        },
      },
      totalBytes: 0,
      lastGcAt: 7,
    });
    expect(normalizeSiteIconCache({ version: 2, entries: {} })).toEqual({ version: 1, entries: {}, totalBytes: 0 });
  });
});

describe('float opacity style', () => {
  it('computes the light and dark variables', () => {
    expect(floatOpacityStyle(0.82, 'light')).toEqual({
      '--glass-bg-alpha': '0.82',
      '--sticky-bg': 'rgb(248, 248, 248)',
      '--card-bg': 'rgba(255, 255, 255, 0.574)',
    });
    expect(floatOpacityStyle(0.8, 'dark')).toEqual({
      '--glass-bg-alpha': '0.8',
      '--sticky-bg': 'rgb(28, 28, 28)',
      '--card-bg': 'rgba(0, 0, 0, 0.120)',
    });
  });

  it('sets them on the document root', () => {
    applyFloatOpacityValue(1, 'light');
    const style = document.documentElement.style;
    expect(style.getPropertyValue('--sticky-bg')).toBe('rgb(248, 248, 248)');
    expect(style.getPropertyValue('--card-bg')).toBe('rgba(255, 255, 255, 0.700)');
  });
});
