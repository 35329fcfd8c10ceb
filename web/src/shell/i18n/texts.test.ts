import { describe, expect, it } from 'vitest';
import { APP_UI_LANGUAGES } from './locale-table';
import { loadLanguageTexts, TEXT_MODULE_NAMES } from './resources';
import type { TextTree } from './types';

function flatten(tree: TextTree, prefix = ''): Map<string, string> {
  const flat = new Map<string, string>();
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') flat.set(path, value);
    else for (const [k, v] of flatten(value, path)) flat.set(k, v);
  }
  return flat;
}

// Keys that exist in some languages only.
const PARTIAL_KEYS: Record<string, string[]> = {};
// Texts that read the same in every language.
const SAME_IN_EVERY_LANGUAGE = new Set([
  'Velnor',
  'GitHub',
  'OCR',
  'JSONPath',
  '—',
  // The debug tools' verbose switches are named after the log areas they open.
  'RPC verbose',
  'Heartbeat verbose',
  'Capsule verbose',
  'IPC callback verbose',
  'i18n verbose',
  'HMR verbose',
]);

// Each text module of one language, as written (before the merge).
const MODULES = import.meta.glob<{ default: TextTree }>('./locales/*/*.ts');

describe('interface texts', () => {
  it('defines each key in one text module only, so no module silently overrides another', async () => {
    for (const language of APP_UI_LANGUAGES) {
      const owners = new Map<string, string[]>();
      for (const name of TEXT_MODULE_NAMES) {
        const load = MODULES[`./locales/${language}/${name}.ts`];
        if (!load) continue;
        for (const key of flatten((await load()).default).keys()) owners.set(key, [...(owners.get(key) ?? []), name]);
      }
      const shared = [...owners].filter(([, names]) => names.length > 1);
      expect({ language, shared }).toEqual({ language, shared: [] });
    }
  });

  it('has every key in all five languages', async () => {
    const english = flatten(await loadLanguageTexts('en'));
    for (const language of APP_UI_LANGUAGES) {
      const texts = flatten(await loadLanguageTexts(language));
      const expected = [...english.keys()].filter((key) => !PARTIAL_KEYS[key] || PARTIAL_KEYS[key].includes(language));
      const missing = expected.filter((key) => !texts.has(key));
      const extra = [...texts.keys()].filter((key) => !english.has(key));
      expect({ language, missing, extra }).toEqual({ language, missing: [], extra: [] });
    }
  });

  it('leaves no English text untranslated and keeps the placeholders', async () => {
    const english = flatten(await loadLanguageTexts('en'));
    for (const language of APP_UI_LANGUAGES.filter((code) => code !== 'en')) {
      const texts = flatten(await loadLanguageTexts(language));
      for (const [key, text] of texts) {
        const source = english.get(key)!;
        if (!SAME_IN_EVERY_LANGUAGE.has(text)) expect({ key, language, text }).not.toEqual({ key, language, text: source });
        const placeholders = (value: string) => [...value.matchAll(/\{\{(\w+)\}\}|\$t\(([\w.]+)\)/g)].map((m) => m[0]).sort();
        expect({ key, language, placeholders: placeholders(text) }).toEqual({ key, language, placeholders: placeholders(source) });
      }
    }
  });

  it('fails for a language without text modules', async () => {
    await expect(loadLanguageTexts('fr')).rejects.toThrow('Missing desktop locale resource: fr');
  });
});
