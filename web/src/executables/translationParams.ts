// The source, target and history-reuse parameters shared by the translate
// executables, resolved against the translation settings.
import { resolveCatalogLangCode } from '../shell/settings/languages';

export type SettingsRead = (key: string) => unknown;

export interface TranslationLanguages {
  sourceLang: string | null;
  targetLang: string;
  allowSmartSwitch: boolean;
}

const text = (value: unknown) => (typeof value === 'string' && value.trim() !== '' ? value.trim() : null);

/** `global` (or absent) → the setting; null or `auto` → detect; else that code. */
export function resolveSourceLang(source: unknown, read: SettingsRead): string | null {
  if (source === undefined || source === 'global' || (source !== null && typeof source !== 'string')) return text(read('translation.sourceLang'));
  if (source === null || source === 'auto') return null;
  return source;
}

type TargetChoice = { kind: 'default' } | { kind: 'alternate' } | { kind: 'language'; code: string };

function targetChoice(target: unknown): TargetChoice {
  if (target === 'alternate') return { kind: 'alternate' };
  if (target && typeof target === 'object') {
    const t = target as Record<string, unknown>;
    if (t.kind === 'alternate') return { kind: 'alternate' };
    if (t.kind === 'language' && typeof t.code === 'string') {
      const code = resolveCatalogLangCode(t.code);
      return code ? { kind: 'language', code } : { kind: 'default' };
    }
    return { kind: 'default' };
  }
  if (typeof target === 'string' && target !== 'default') {
    const code = resolveCatalogLangCode(target);
    if (code) return { kind: 'language', code };
  }
  return { kind: 'default' };
}

export function resolveTranslationLanguages(params: Record<string, unknown>, read: SettingsRead): TranslationLanguages {
  const sourceLang = resolveSourceLang(params.source, read);
  const defaultTarget = text(read('translation.defaultTargetLang')) ?? 'en';
  const alternate = text(read('translation.alternateTargetLang'));
  const choice = targetChoice(params.target);
  if (choice.kind === 'alternate') return { sourceLang, targetLang: alternate ?? defaultTarget, allowSmartSwitch: false };
  if (choice.kind === 'language') return { sourceLang, targetLang: choice.code, allowSmartSwitch: false };
  const norm = (code: string | null) => (code ? (resolveCatalogLangCode(code) ?? code).toLowerCase() : null);
  const useAlternate =
    sourceLang !== null && alternate !== null && norm(sourceLang) === norm(defaultTarget) && norm(alternate) !== norm(defaultTarget);
  return { sourceLang, targetLang: useAlternate ? alternate : defaultTarget, allowSmartSwitch: true };
}

export function resolveReuseHistory(value: unknown, read: SettingsRead): boolean {
  if (value === true || value === 'enabled') return true;
  if (value === false || value === 'disabled') return false;
  return read('translation.reuseHistory') !== false;
}

/** A leading "/tag rest" picks the target of one run; null when the text has none or the tag is unknown. */
export function parseInputTargetCommand(input: string): { targetLang: string; text: string } | null {
  const match = /^\s*\/([A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8}){0,2})\s+(\S[\s\S]*)$/.exec(input);
  if (!match) return null;
  const tag = match[1]
    .split('-')
    .map((part, i) => (i === 0 ? part.toLowerCase() : part.length === 4 ? part[0].toUpperCase() + part.slice(1).toLowerCase() : part.length === 2 ? part.toUpperCase() : part))
    .join('-');
  const code = resolveCatalogLangCode(tag);
  return code ? { targetLang: code, text: match[2] } : null;
}
