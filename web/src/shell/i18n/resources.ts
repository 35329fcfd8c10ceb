/// <reference types="vite/client" />
// Loading the text tables of one interface language: its ten text modules,
// feature copy, brand identity and the built-in extensions' messages, merged
// into the one `translation` namespace.
import type { AppUiLanguage } from './locale-table';
import type { TextTree } from './types';

export const TEXT_MODULE_NAMES = [
  'app',
  'common',
  'developer',
  'extensions',
  'ocr',
  'storage',
  'terms',
  'translation',
  'translation-panel',
  'workflows',
  'translation-engine',
  'account',
  'history-library',
] as const;

type TextLoader = () => Promise<{ default: TextTree }>;

// One lazily loaded chunk per language and module.
const LOADERS = import.meta.glob<{ default: TextTree }>('./locales/*/*.ts');

function loaderFor(language: string, file: string): TextLoader | undefined {
  return LOADERS[`./locales/${language}/${file}.ts`];
}

export type BuiltinBundleSource = TextTree | (() => Promise<TextTree> | TextTree);

// Messages of the built-in extensions, registered by the extension host before
// the texts load: local id → language → bundle.
const builtinExtensionBundles = new Map<string, Partial<Record<string, BuiltinBundleSource>>>();

export function registerBuiltinExtensionBundles(
  localId: string,
  bundles: Partial<Record<AppUiLanguage, BuiltinBundleSource>>,
): void {
  builtinExtensionBundles.set(localId, bundles);
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Object values merge into existing objects; anything else replaces. */
export function deepMerge(target: TextTree, source: TextTree): TextTree {
  for (const [key, value] of Object.entries(source)) {
    const existing = target[key];
    if (isPlainObject(value) && isPlainObject(existing)) {
      deepMerge(existing as TextTree, value as TextTree);
    } else if (isPlainObject(value)) {
      target[key] = deepMerge({}, value as TextTree);
    } else {
      target[key] = value;
    }
  }
  return target;
}

async function resolveBundle(source: BuiltinBundleSource): Promise<TextTree> {
  return typeof source === 'function' ? await source() : source;
}

export async function loadLanguageTexts(language: string): Promise<TextTree> {
  const moduleLoaders = TEXT_MODULE_NAMES.map((name) => loaderFor(language, name)).filter(
    (loader): loader is TextLoader => loader !== undefined,
  );
  if (moduleLoaders.length === 0) throw new Error(`Missing desktop locale resource: ${language}`);
  const extras = ['feature-copy', 'brand-identity']
    .map((name) => loaderFor(language, name))
    .filter((loader): loader is TextLoader => loader !== undefined);

  const loaded = await Promise.all([...moduleLoaders, ...extras].map((load) => load()));
  const merged: TextTree = {};
  for (const module of loaded) deepMerge(merged, module.default);

  for (const [localId, bundles] of builtinExtensionBundles) {
    const source = bundles[language];
    if (source === undefined) continue;
    deepMerge(merged, { [localId]: await resolveBundle(source) });
  }
  return merged;
}
