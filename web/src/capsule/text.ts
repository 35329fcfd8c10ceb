// Interface texts outside React: the key's text, or the English text while
// the texts are not loaded (the light page boots its texts in the background).
import { i18n } from '../shell/i18n';

export function text(key: string, fallback: string, values: Record<string, unknown> = {}): string {
  if (!i18n?.isInitialized) return fallback;
  const value = String(i18n.t(key, { defaultValue: fallback, ...values }));
  return value && value !== key ? value : fallback;
}
