// Language tags of the OCR services.
const HOST_LANG: Record<string, string> = { 'zh-Hans': 'zh-CN', 'zh-Hant': 'zh-TW' };

/** The tag the host's engine takes for a language code. */
export function nativeHostLang(lang: string): string {
  return HOST_LANG[lang] ?? lang;
}
