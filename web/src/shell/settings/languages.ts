// The translation language catalogue and the code rules every language
// chooser and the two target-language settings share.

export interface CatalogLanguage {
  code: string;
  /** Name in the language itself. */
  native: string;
  /** Simplified Chinese name. */
  zh: string;
  /** English name. */
  en: string;
}

const entry = (code: string, native: string, zh: string, en: string): CatalogLanguage => ({ code, native, zh, en });

export const LANGUAGE_CATALOG: readonly CatalogLanguage[] = Object.freeze([
  entry('en', 'English', '英语', 'English'),
  entry('zh-Hans', '简体中文', '简体中文', 'Chinese (Simplified)'),
  entry('zh-Hant', '繁體中文', '繁体中文', 'Chinese (Traditional)'),
  entry('ja', '日本語', '日语', 'Japanese'),
  entry('ko', '한국어', '韩语', 'Korean'),
  entry('fr', 'Français', '法语', 'French'),
  entry('de', 'Deutsch', '德语', 'German'),
  entry('es', 'Español', '西班牙语', 'Spanish'),
  entry('ru', 'Русский', '俄语', 'Russian'),
  entry('af', 'Afrikaans', '南非荷兰语', 'Afrikaans'),
  entry('am', 'አማርኛ', '阿姆哈拉语', 'Amharic'),
  entry('ar', 'العربية', '阿拉伯语', 'Arabic'),
  entry('az', 'Azərbaycan', '阿塞拜疆语', 'Azerbaijani'),
  entry('be', 'Беларуская', '白俄罗斯语', 'Belarusian'),
  entry('bg', 'Български', '保加利亚语', 'Bulgarian'),
  entry('bn', 'বাংলা', '孟加拉语', 'Bengali'),
  entry('bs', 'Bosanski', '波斯尼亚语', 'Bosnian'),
  entry('ca', 'Català', '加泰罗尼亚语', 'Catalan'),
  entry('cs', 'Čeština', '捷克语', 'Czech'),
  entry('cy', 'Cymraeg', '威尔士语', 'Welsh'),
  entry('da', 'Dansk', '丹麦语', 'Danish'),
  entry('el', 'Ελληνικά', '希腊语', 'Greek'),
  entry('eo', 'Esperanto', '世界语', 'Esperanto'),
  entry('et', 'Eesti', '爱沙尼亚语', 'Estonian'),
  entry('eu', 'Euskara', '巴斯克语', 'Basque'),
  entry('fa', 'فارسی', '波斯语', 'Persian'),
  entry('fi', 'Suomi', '芬兰语', 'Finnish'),
  entry('fil', 'Filipino', '菲律宾语', 'Filipino'),
  entry('ga', 'Gaeilge', '爱尔兰语', 'Irish'),
  entry('gl', 'Galego', '加利西亚语', 'Galician'),
  entry('gu', 'ગુજરાતી', '古吉拉特语', 'Gujarati'),
  entry('he', 'עברית', '希伯来语', 'Hebrew'),
  entry('hi', 'हिन्दी', '印地语', 'Hindi'),
  entry('hr', 'Hrvatski', '克罗地亚语', 'Croatian'),
  entry('hu', 'Magyar', '匈牙利语', 'Hungarian'),
  entry('hy', 'Հայերեն', '亚美尼亚语', 'Armenian'),
  entry('id', 'Bahasa Indonesia', '印尼语', 'Indonesian'),
  entry('is', 'Íslenska', '冰岛语', 'Icelandic'),
  entry('it', 'Italiano', '意大利语', 'Italian'),
  entry('ka', 'ქართული', '格鲁吉亚语', 'Georgian'),
  entry('kk', 'Қазақ тілі', '哈萨克语', 'Kazakh'),
  entry('km', 'ខ្មែរ', '高棉语', 'Khmer'),
  entry('kn', 'ಕನ್ನಡ', '卡纳达语', 'Kannada'),
  entry('lo', 'ລາວ', '老挝语', 'Lao'),
  entry('lt', 'Lietuvių', '立陶宛语', 'Lithuanian'),
  entry('lv', 'Latviešu', '拉脱维亚语', 'Latvian'),
  entry('lzh', '文言文', '文言文', 'Classical Chinese'),
  entry('mk', 'Македонски', '马其顿语', 'Macedonian'),
  entry('ml', 'മലയാളം', '马拉雅拉姆语', 'Malayalam'),
  entry('mn', 'Монгол', '蒙古语', 'Mongolian'),
  entry('mn-Mong', 'ᠮᠣᠩᠭᠣᠯ', '蒙古语（传统蒙古文）', 'Mongolian (Traditional)'),
  entry('mr', 'मराठी', '马拉地语', 'Marathi'),
  entry('ms', 'Bahasa Melayu', '马来语', 'Malay'),
  entry('mt', 'Malti', '马耳他语', 'Maltese'),
  entry('my', 'မြန်မာ', '缅甸语', 'Burmese'),
  entry('ne', 'नेपाली', '尼泊尔语', 'Nepali'),
  entry('nb', 'Norsk bokmål', '书面挪威语', 'Norwegian Bokmål'),
  entry('nl', 'Nederlands', '荷兰语', 'Dutch'),
  entry('no', 'Norsk', '挪威语', 'Norwegian'),
  entry('pa', 'ਪੰਜਾਬੀ', '旁遮普语', 'Punjabi'),
  entry('pl', 'Polski', '波兰语', 'Polish'),
  entry('pt-BR', 'Português (Brasil)', '葡萄牙语（巴西）', 'Portuguese (Brazil)'),
  entry('pt-PT', 'Português (Portugal)', '葡萄牙语（葡萄牙）', 'Portuguese (Portugal)'),
  entry('ro', 'Română', '罗马尼亚语', 'Romanian'),
  entry('si', 'සිංහල', '僧伽罗语', 'Sinhala'),
  entry('sk', 'Slovenčina', '斯洛伐克语', 'Slovak'),
  entry('sl', 'Slovenščina', '斯洛文尼亚语', 'Slovenian'),
  entry('sq', 'Shqip', '阿尔巴尼亚语', 'Albanian'),
  entry('sr', 'Srpski', '塞尔维亚语（拉丁文）', 'Serbian (Latin)'),
  entry('sr-Cyrl', 'Српски', '塞尔维亚语（西里尔文）', 'Serbian (Cyrillic)'),
  entry('sv', 'Svenska', '瑞典语', 'Swedish'),
  entry('sw', 'Kiswahili', '斯瓦希里语', 'Swahili'),
  entry('ta', 'தமிழ்', '泰米尔语', 'Tamil'),
  entry('te', 'తెలుగు', '泰卢固语', 'Telugu'),
  entry('th', 'ไทย', '泰语', 'Thai'),
  entry('tr', 'Türkçe', '土耳其语', 'Turkish'),
  entry('uk', 'Українська', '乌克兰语', 'Ukrainian'),
  entry('ur', 'اردو', '乌尔都语', 'Urdu'),
  entry('uz', 'Oʻzbek', '乌兹别克语', 'Uzbek'),
  entry('vi', 'Tiếng Việt', '越南语', 'Vietnamese'),
]);

/** The first entries of the catalogue are the common languages. */
export const COMMON_LANGUAGE_COUNT = 9;

const LANG_ALIASES: Record<string, string> = {
  zh: 'zh-Hans',
  'zh-cn': 'zh-Hans',
  'zh-sg': 'zh-Hans',
  'zh-hans-cn': 'zh-Hans',
  'zh-tw': 'zh-Hant',
  'zh-hk': 'zh-Hant',
  'zh-mo': 'zh-Hant',
  'zh-hant-tw': 'zh-Hant',
  pt: 'pt-PT',
  tl: 'fil',
};

/** The code a language alias stands for; every other code stands for itself. */
export function canonicalizeLangCode(code: string): string {
  return LANG_ALIASES[code.toLowerCase()] ?? code;
}

/** Equal after the aliases, or one is the other followed by "-" and more. */
export function matchLangTag(a: string, b: string): boolean {
  const rawA = a.toLowerCase();
  const rawB = b.toLowerCase();
  if ((rawA === 'pt' && (rawB === 'pt' || rawB.startsWith('pt-'))) || (rawB === 'pt' && rawA.startsWith('pt-'))) {
    return true;
  }
  const x = canonicalizeLangCode(a).toLowerCase();
  const y = canonicalizeLangCode(b).toLowerCase();
  return x === y || x.startsWith(`${y}-`) || y.startsWith(`${x}-`);
}

/** The catalogue code a code stands for, or undefined. */
export function resolveCatalogLangCode(code: string | null | undefined): string | undefined {
  if (typeof code !== 'string') return undefined;
  const trimmed = code.trim();
  if (!trimmed) return undefined;
  const canonical = canonicalizeLangCode(trimmed);
  const exact = LANGUAGE_CATALOG.find((lang) => lang.code.toLowerCase() === canonical.toLowerCase());
  if (exact) return exact.code;
  let best: string | undefined;
  for (const lang of LANGUAGE_CATALOG) {
    if (matchLangTag(canonical, lang.code) && (!best || lang.code.length > best.length)) best = lang.code;
  }
  return best;
}

/** Native name of the language a code resolves to, or the code itself. */
export function getLanguageLabel(code: string): string {
  const resolved = resolveCatalogLangCode(code);
  return LANGUAGE_CATALOG.find((lang) => lang.code === resolved)?.native ?? code;
}

/** The alternate target used when nothing better is known. */
export function fallbackAlternateLang(lang: string): string {
  return matchLangTag(lang, 'en') ? 'es' : 'en';
}

/** Both resolve and they are different languages. */
export function isValidTargetPair(target: unknown, alternate: unknown): boolean {
  if (typeof target !== 'string' || typeof alternate !== 'string') return false;
  const t = resolveCatalogLangCode(target);
  const a = resolveCatalogLangCode(alternate);
  return t !== undefined && a !== undefined && !matchLangTag(t, a);
}

export interface TargetPair {
  target: string;
  alternate: string;
}

/** The pair after writing the default target. */
export function pairForTarget(value: unknown, currentAlternate: unknown): TargetPair {
  const target = resolveCatalogLangCode(typeof value === 'string' ? value : undefined) ?? 'en';
  const alternate =
    typeof currentAlternate === 'string' &&
    resolveCatalogLangCode(currentAlternate) !== undefined &&
    !matchLangTag(currentAlternate, target)
      ? currentAlternate
      : fallbackAlternateLang(target);
  return { target, alternate };
}

/** The pair after writing the alternate target. */
export function pairForAlternate(value: unknown, current: { target: unknown; alternate: unknown }): TargetPair {
  if (typeof value !== 'string' || resolveCatalogLangCode(value) === undefined) {
    return pairForTarget(current.target, current.alternate);
  }
  let target = resolveCatalogLangCode(typeof current.target === 'string' ? current.target : undefined) ?? 'en';
  if (matchLangTag(target, value)) target = fallbackAlternateLang(value);
  return { target, alternate: value };
}

// ---- interface languages ---------------------------------------------------

export const INTERFACE_LANGUAGES = ['en', 'zh-Hans', 'zh-Hant', 'ja', 'ko'] as const;

// Codes of the locale table in normal form, with the interface code of their entry.
const LOCALE_LOOKUP: Record<string, string> = {
  en: 'en',
  'zh-hans': 'zh-Hans',
  'zh-cn': 'zh-Hans',
  'zh-hant': 'zh-Hant',
  'zh-tw': 'zh-Hant',
  'zh-hk': 'zh-Hant',
  ja: 'ja',
  ko: 'ko',
  fr: 'fr',
  de: 'de',
  es: 'es',
  ru: 'ru',
  it: 'it',
  'pt-br': 'pt-BR',
  vi: 'vi',
  id: 'id',
  th: 'th',
  tr: 'tr',
};

/** The interface language a code maps to, or undefined when it maps to none of the five. */
export function interfaceLanguageFor(code: string): string | undefined {
  const normal = code.trim().replace(/_/g, '-').toLowerCase();
  let found = LOCALE_LOOKUP[normal];
  const firstSubtag = normal.split('-')[0];
  if (found === undefined && firstSubtag !== normal) found = LOCALE_LOOKUP[firstSubtag];
  return (INTERFACE_LANGUAGES as readonly string[]).includes(found ?? '') ? found : undefined;
}

/** The window's preferred languages: the primary one first, then the list, empty entries skipped. */
export function preferredLanguages(nav: Pick<Navigator, 'language' | 'languages'> | undefined = globalThis.navigator): string[] {
  if (!nav) return [];
  const list = [nav.language, ...(nav.languages ?? [])];
  return list.filter((code): code is string => typeof code === 'string' && code.trim() !== '');
}

/** `app.language` at first start: the first preferred language that maps to an interface language. */
export function chooseInterfaceLanguage(preferred: string[]): string {
  for (const code of preferred) {
    const language = interfaceLanguageFor(canonicalizeLangCode(code.trim()));
    if (language) return language;
  }
  return 'en';
}

/** The default target at first start: the first preferred language in the catalogue. */
export function chooseTargetLanguage(preferred: string[]): string {
  for (const code of preferred) {
    const resolved = resolveCatalogLangCode(code);
    if (resolved) return resolved;
  }
  return 'en';
}
