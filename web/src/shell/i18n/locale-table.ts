// Languages the interface speaks, and the wider locale table that maps any
// language code (system preferences, stored settings) onto one of them.

export const APP_UI_LANGUAGES = ['en', 'zh-Hans', 'zh-Hant', 'ja', 'ko'] as const;
export type AppUiLanguage = (typeof APP_UI_LANGUAGES)[number];
export const DEFAULT_APP_UI_LANGUAGE: AppUiLanguage = 'en';

export interface LocaleEntry {
  appUiCode: string;
  localeCode: string;
  htmlLang: string;
  hreflang: string;
  labels: { native: string; zh: string; en: string };
  aliases: readonly string[];
}

function entry(
  appUiCode: string,
  localeCode: string,
  native: string,
  zh: string,
  en: string,
  aliases: readonly string[] = [appUiCode],
): LocaleEntry {
  return { appUiCode, localeCode, htmlLang: localeCode, hreflang: localeCode.toLowerCase(), labels: { native, zh, en }, aliases };
}

export const LOCALE_TABLE: readonly LocaleEntry[] = [
  entry('en', 'en-US', 'English', '英语', 'English'),
  entry('zh-Hans', 'zh-CN', '简体中文', '简体中文', 'Chinese (Simplified)', ['zh-Hans', 'zh-CN', 'zh-hans']),
  entry('zh-Hant', 'zh-TW', '繁體中文', '繁体中文', 'Chinese (Traditional)', ['zh-Hant', 'zh-TW', 'zh-HK', 'zh-hant']),
  entry('ja', 'ja-JP', '日本語', '日语', 'Japanese'),
  entry('ko', 'ko-KR', '한국어', '韩语', 'Korean'),
  entry('fr', 'fr-FR', 'Français', '法语', 'French'),
  entry('de', 'de-DE', 'Deutsch', '德语', 'German'),
  entry('es', 'es-ES', 'Español', '西班牙语', 'Spanish'),
  entry('ru', 'ru-RU', 'Русский', '俄语', 'Russian'),
  entry('it', 'it-IT', 'Italiano', '意大利语', 'Italian'),
  entry('pt-BR', 'pt-BR', 'Português (Brasil)', '葡萄牙语（巴西）', 'Portuguese (Brazil)'),
  entry('vi', 'vi-VN', 'Tiếng Việt', '越南语', 'Vietnamese'),
  entry('id', 'id-ID', 'Bahasa Indonesia', '印度尼西亚语', 'Indonesian'),
  entry('th', 'th-TH', 'ไทย', '泰语', 'Thai'),
  entry('tr', 'tr-TR', 'Türkçe', '土耳其语', 'Turkish'),
];

export function normalizeLocaleCode(code: string): string {
  return code.trim().replace(/_/g, '-').toLowerCase();
}

const LOOKUP = new Map<string, LocaleEntry>();
for (const item of LOCALE_TABLE) {
  for (const code of [item.appUiCode, item.localeCode, ...item.aliases]) {
    LOOKUP.set(normalizeLocaleCode(code), item);
  }
}

export function findLocaleEntry(code: string | null | undefined): LocaleEntry | undefined {
  if (typeof code !== 'string') return undefined;
  const normal = normalizeLocaleCode(code);
  if (!normal) return undefined;
  const direct = LOOKUP.get(normal);
  if (direct) return direct;
  const primary = normal.split('-')[0];
  return primary !== normal ? LOOKUP.get(primary) : undefined;
}

export function isAppUiLanguage(code: unknown): code is AppUiLanguage {
  return typeof code === 'string' && (APP_UI_LANGUAGES as readonly string[]).includes(code);
}

/** The interface language that shows a code; "en" for anything we do not speak. */
export function toAppUiLanguage(code: string | null | undefined): AppUiLanguage {
  const found = findLocaleEntry(code);
  return found && isAppUiLanguage(found.appUiCode) ? found.appUiCode : DEFAULT_APP_UI_LANGUAGE;
}

export function nativeLanguageName(code: AppUiLanguage): string {
  return LOCALE_TABLE.find((item) => item.appUiCode === code)!.labels.native;
}
