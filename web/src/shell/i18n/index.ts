// Interface texts: i18next with the React binding, one `translation`
// namespace per loaded language, English as the fallback. At most English and
// the current language are loaded at a time.
import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next, useTranslation } from 'react-i18next';
import { APP_UI_LANGUAGES, toAppUiLanguage, type AppUiLanguage } from './locale-table';
import { loadLanguageTexts } from './resources';
import { readExtensionMessages, type ExternalExtensionLocale, type FlatMessages } from './extension-locales';

export * from './locale-table';
export { registerBuiltinExtensionBundles, loadLanguageTexts, TEXT_MODULE_NAMES } from './resources';
export type { TextTree } from './types';

const NAMESPACE = 'translation';
// Replaced only by resetI18nForTests; pages keep one instance for their life.
let i18n: I18n = i18next.createInstance();

const silentLogger = { type: 'logger' as const, log() {}, warn() {}, error() {} };

let initPromise: Promise<void> | null = null;
let switchCounter = 0;
let latestKeep: AppUiLanguage[] = ['en'];
const externalExtensions = new Map<string, ExternalExtensionLocale>();

function languagesToKeep(language: AppUiLanguage): AppUiLanguage[] {
  return language === 'en' ? ['en'] : ['en', language];
}

export function loadedLanguages(): string[] {
  if (!i18n.store) return [];
  return APP_UI_LANGUAGES.filter((language) => i18n.hasResourceBundle(language, NAMESPACE));
}

async function startI18n(language: AppUiLanguage): Promise<void> {
  const languages = languagesToKeep(language);
  latestKeep = languages;
  const texts = await Promise.all(languages.map((lang) => loadLanguageTexts(lang)));
  const resources = Object.fromEntries(languages.map((lang, index) => [lang, { [NAMESPACE]: texts[index] }]));
  await i18n
    .use(silentLogger)
    .use(initReactI18next)
    .init({
      resources,
      lng: language,
      fallbackLng: 'en',
      ns: [NAMESPACE],
      defaultNS: NAMESPACE,
      interpolation: { escapeValue: false },
      returnNull: false,
      react: { useSuspense: false },
    });
  document.documentElement.lang = language;
}

/** Loads the texts of the page's interface language and of English; once per page. */
export function initI18n(code?: string | null): Promise<void> {
  if (!initPromise) {
    initPromise = startI18n(toAppUiLanguage(code)).catch((error: unknown) => {
      initPromise = null;
      throw error;
    });
  }
  return initPromise;
}

function unloadLanguagesExcept(keep: readonly string[]): void {
  for (const language of loadedLanguages()) {
    if (!keep.includes(language)) i18n.removeResourceBundle(language, NAMESPACE);
  }
}

function unloadForNewerSwitch(): void {
  const current = i18n.language;
  unloadLanguagesExcept([...latestKeep, 'en', current]);
}

async function addLanguageBundle(language: AppUiLanguage): Promise<void> {
  const texts = await loadLanguageTexts(language);
  i18n.addResourceBundle(language, NAMESPACE, texts, true, true);
  for (const [extensionId, extension] of externalExtensions) {
    await storeExtensionMessages(extensionId, extension, language);
  }
}

/** Switches the page's interface language in place; the last requested switch wins. */
export async function changeAppUiLanguage(code: string | null | undefined): Promise<void> {
  const language = toAppUiLanguage(code);
  const ticket = ++switchCounter;
  const keep = languagesToKeep(language);
  latestKeep = keep;
  if (!i18n.isInitialized) {
    if (initPromise) await initPromise;
    else return initI18n(language);
  }
  if (i18n.language === language && keep.every((lang) => i18n.hasResourceBundle(lang, NAMESPACE))) return;

  for (const lang of keep) {
    if (!i18n.hasResourceBundle(lang, NAMESPACE)) await addLanguageBundle(lang);
  }
  if (ticket !== switchCounter) return unloadForNewerSwitch();
  await i18n.changeLanguage(language);
  if (ticket !== switchCounter) return unloadForNewerSwitch();
  document.documentElement.lang = language;
  unloadLanguagesExcept(keep);
}

function extensionKey(extensionId: string, extension: ExternalExtensionLocale): string {
  return extension.localId || extensionId;
}

function bundleData(language: string): Record<string, unknown> | undefined {
  return (i18n.store?.data?.[language]?.[NAMESPACE] as Record<string, unknown> | undefined) ?? undefined;
}

async function storeExtensionMessages(
  extensionId: string,
  extension: ExternalExtensionLocale,
  language: string,
): Promise<void> {
  const messages = await readExtensionMessages(extension, language);
  if (!messages || !i18n.hasResourceBundle(language, NAMESPACE)) return;
  i18n.addResourceBundle(language, NAMESPACE, { [extensionKey(extensionId, extension)]: messages }, false, true);
}

/** Reads an installed extension's messages for every loaded language and remembers it. */
export async function registerExtensionLocales(
  extensionId: string,
  localId: string | null,
  originScope: string,
): Promise<void> {
  const extension = { localId, scope: originScope };
  externalExtensions.set(extensionId, extension);
  await Promise.all(loadedLanguages().map((language) => storeExtensionMessages(extensionId, extension, language)));
}

export type ExtensionLocaleSnapshot = Record<string, FlatMessages>;

/** The extension's messages in every loaded language. */
export function snapshotExtensionLocales(extensionId: string): ExtensionLocaleSnapshot {
  const extension = externalExtensions.get(extensionId) ?? { localId: null, scope: '' };
  const key = extensionKey(extensionId, extension);
  const snapshot: ExtensionLocaleSnapshot = {};
  for (const language of loadedLanguages()) {
    const messages = bundleData(language)?.[key];
    if (messages && typeof messages === 'object') snapshot[language] = { ...(messages as FlatMessages) };
  }
  return snapshot;
}

/** Puts a snapshot back (after a failed reinstall, for example). */
export function restoreExtensionLocales(
  extensionId: string,
  snapshot: ExtensionLocaleSnapshot,
  source?: ExternalExtensionLocale,
): void {
  if (source) externalExtensions.set(extensionId, source);
  const extension = externalExtensions.get(extensionId) ?? { localId: null, scope: '' };
  const key = extensionKey(extensionId, extension);
  for (const [language, messages] of Object.entries(snapshot)) {
    const data = bundleData(language);
    if (!data) continue;
    data[key] = { ...messages };
  }
}

/** Takes the extension's messages out of every loaded language and forgets it. */
export function removeExtensionLocales(extensionId: string): void {
  const extension = externalExtensions.get(extensionId) ?? { localId: null, scope: '' };
  const key = extensionKey(extensionId, extension);
  for (const language of loadedLanguages()) {
    const data = bundleData(language);
    if (data) delete data[key];
  }
  externalExtensions.delete(extensionId);
}

/** English messages overlaid with those of the language. */
export function extensionMessagesFor(extensionId: string, language: string): FlatMessages {
  const extension = externalExtensions.get(extensionId) ?? { localId: null, scope: '' };
  const key = extensionKey(extensionId, extension);
  const english = (bundleData('en')?.[key] as FlatMessages | undefined) ?? {};
  const own = (bundleData(toAppUiLanguage(language))?.[key] as FlatMessages | undefined) ?? {};
  return { ...english, ...own };
}

/** The text function and language object for the `translation` namespace. */
export function useAppTranslation() {
  return useTranslation(NAMESPACE, { i18n });
}

/** For tests: forget everything so the next `initI18n` starts afresh. */
export function resetI18nForTests(): void {
  initPromise = null;
  switchCounter = 0;
  latestKeep = ['en'];
  externalExtensions.clear();
  i18n = i18next.createInstance();
}

export { i18n };
export default i18n;
