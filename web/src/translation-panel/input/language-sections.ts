// Language lists of the selectors: aliases, labels, and the recent, common
// and other sections ordered by the user's choices.
import { LANGUAGE_CATALOG, type CatalogLanguage } from '../../shell/settings/languages';

const ALIASES: Record<string, string> = {
  zh: 'zh-Hans', 'zh-CN': 'zh-Hans', 'zh-SG': 'zh-Hans', 'zh-Hans-CN': 'zh-Hans',
  'zh-TW': 'zh-Hant', 'zh-HK': 'zh-Hant', 'zh-MO': 'zh-Hant', 'zh-Hant-TW': 'zh-Hant',
  pt: 'pt-PT', tl: 'fil',
};

export const COMMON_COUNT = 9;

export function aliasCode(code: string): string {
  return ALIASES[code] ?? code;
}

/** The catalogue entry of a code: exact after aliasing, else the longest prefix match either way. */
export function resolveLanguage(code: string, languages: readonly CatalogLanguage[] = LANGUAGE_CATALOG): CatalogLanguage | null {
  const trimmed = code.trim();
  if (trimmed === '') return null;
  const wanted = aliasCode(trimmed);
  const exact = languages.find((l) => aliasCode(l.code) === wanted);
  if (exact) return exact;
  const lower = wanted.toLowerCase();
  const related = (candidate: string) => {
    const c = candidate.toLowerCase();
    if (c.startsWith(`${lower}-`) || lower.startsWith(`${c}-`)) return true;
    return c.startsWith('pt') && lower.startsWith('pt');
  };
  return [...languages].filter((l) => related(l.code)).sort((a, b) => b.code.length - a.code.length)[0] ?? null;
}

export function languageLabel(code: string | null | undefined): string {
  if (!code || code.trim() === '') return '';
  return resolveLanguage(code)?.native ?? code;
}

export interface LanguageOption {
  value: string;
  label: string;
  subLabel?: string;
  keywords: string[];
}

export interface LanguageSection {
  id: 'auto' | 'recent' | 'common' | 'other' | 'search';
  options: LanguageOption[];
}

export function toOption(language: CatalogLanguage, uiLanguage: string): LanguageOption {
  const sub = uiLanguage.startsWith('zh') ? language.zh : language.en;
  return { value: language.code, label: language.native, ...(sub !== language.native ? { subLabel: sub } : {}), keywords: [language.zh, language.en, language.code] };
}

/** Languages outside `recent`: used ones by count, unused common ones in list order, the rest by name. */
export function orderedLanguages(usage: Record<string, number>, recent: string[], uiLanguage: string, languages: readonly CatalogLanguage[] = LANGUAGE_CATALOG): CatalogLanguage[] {
  const rest = languages.filter((l) => !recent.includes(l.code));
  const used = rest.filter((l) => (usage[l.code] ?? 0) > 0).sort((a, b) => (usage[b.code] ?? 0) - (usage[a.code] ?? 0));
  const firstNine = languages.slice(0, COMMON_COUNT).map((l) => l.code);
  const unused = rest.filter((l) => !((usage[l.code] ?? 0) > 0));
  const unusedCommon = unused.filter((l) => firstNine.includes(l.code));
  const zh = uiLanguage.startsWith('zh');
  const collator = new Intl.Collator(zh ? 'zh' : uiLanguage || 'en', { sensitivity: 'base' });
  const others = unused.filter((l) => !firstNine.includes(l.code)).sort((a, b) => collator.compare(zh ? a.zh : a.en, zh ? b.zh : b.en));
  return [...used, ...unusedCommon, ...others];
}

export function buildLanguageSections(options: {
  usage: Record<string, number>;
  recent: string[];
  uiLanguage: string;
  autoOption?: LanguageOption;
}): LanguageSection[] {
  const recentLanguages = options.recent.map((code) => LANGUAGE_CATALOG.find((l) => l.code === code)).filter((l): l is CatalogLanguage => !!l);
  const ordered = orderedLanguages(options.usage, recentLanguages.map((l) => l.code), options.uiLanguage);
  const sections: LanguageSection[] = [];
  if (options.autoOption) sections.push({ id: 'auto', options: [options.autoOption] });
  if (recentLanguages.length > 0) sections.push({ id: 'recent', options: recentLanguages.map((l) => toOption(l, options.uiLanguage)) });
  sections.push({ id: 'common', options: ordered.slice(0, COMMON_COUNT).map((l) => toOption(l, options.uiLanguage)) });
  sections.push({ id: 'other', options: ordered.slice(COMMON_COUNT).map((l) => toOption(l, options.uiLanguage)) });
  return sections;
}

/** All sections' options that match the query, as one section. */
export function searchSections(sections: LanguageSection[], query: string): LanguageSection[] {
  const q = query.trim().toLowerCase();
  if (q === '') return sections;
  const options = sections.flatMap((s) => s.options).filter((o) => [o.label, o.subLabel ?? '', o.value, ...o.keywords].join(' ').toLowerCase().includes(q));
  return [{ id: 'search', options }];
}

/** Records a chosen code: usage + 1 and to the front of the recent list (at most 3). */
export function recordChoice(usage: Record<string, number>, recent: string[], code: string): { usage: Record<string, number>; recent: string[] } {
  return { usage: { ...usage, [code]: (usage[code] ?? 0) + 1 }, recent: [code, ...recent.filter((c) => c !== code)].slice(0, 3) };
}
