// The extensions shipped with the program. Each lives as a package in
// web/extensions/<name>/ (manifest, main script, locales, icon); the build
// bundles its main script into one script, and here each is handed to the
// catalogue and its texts to the interface texts.
import { registerBuiltinExtensionBundles, type TextTree } from '../../shell/i18n';
import type { AppUiLanguage } from '../../shell/i18n/locale-table';
import { registerBundledExtension, type BundledExtension } from '../catalog';
import { builtinDefaultInstances, firstUserLanguage } from './firstRunDefaults';
import { iconDataUrl } from './icons';

const MANIFESTS = import.meta.glob<Record<string, unknown>>('../../../extensions/*/manifest.json', { eager: true, import: 'default' });
const SCRIPTS = import.meta.glob<string>('../../../extensions/*/src/main.ts', { eager: true, query: '?extension-bundle', import: 'default' });
const ICONS = import.meta.glob<string>('../../../extensions/*/icon.svg', { eager: true, query: '?raw', import: 'default' });
const LOCALES = import.meta.glob<TextTree>('../../../extensions/*/locales/*.json', { eager: true, import: 'default' });

export interface BuiltinExtension extends BundledExtension {
  /** The package folder's name. */
  name: string;
  manifest: Record<string, unknown>;
  locales: Partial<Record<AppUiLanguage, TextTree>>;
}

function folderOf(path: string): string {
  return /extensions\/([^/]+)\//.exec(path)![1];
}

/** One text of the locale files by language, as the manifest's localized form. */
function textsByLanguage(locales: BuiltinExtension['locales'], key: string): Record<string, string> | undefined {
  const texts = Object.entries(locales).filter(([, tree]) => typeof tree?.[key] === 'string');
  return texts.length ? Object.fromEntries(texts.map(([language, tree]) => [language, tree![key] as string])) : undefined;
}

/** A nested text of the locale files ("capabilities" → id) by language, the manifest's text as English when no file has it. */
function nestedTexts(locales: BuiltinExtension['locales'], group: string, id: string, fallback: unknown): unknown {
  const texts = Object.entries(locales).flatMap(([language, tree]) => {
    const node = tree?.[group];
    const text = node && typeof node === 'object' ? (node as Record<string, unknown>)[id] : undefined;
    return typeof text === 'string' && text !== '' ? [[language, text] as const] : [];
  });
  if (texts.length === 0) return fallback;
  const own = typeof fallback === 'string' ? { en: fallback } : fallback && typeof fallback === 'object' ? fallback : {};
  return { ...own, ...Object.fromEntries(texts) };
}

/** The capabilities with their titles, and those of their templates, in every language the locale files give. */
function localizedCapabilities(manifest: Record<string, unknown>, locales: BuiltinExtension['locales']): unknown {
  if (!Array.isArray(manifest.capabilities)) return manifest.capabilities;
  return manifest.capabilities.map((capability: Record<string, unknown>) => ({
    ...capability,
    title: nestedTexts(locales, 'capabilities', String(capability.id), capability.title),
    ...(Array.isArray(capability.templates)
      ? {
          templates: capability.templates.map((template: Record<string, unknown>) => ({
            ...template,
            title: nestedTexts(locales, 'templates', String(template.id), template.title),
          })),
        }
      : {}),
  }));
}

function collect(): BuiltinExtension[] {
  const defaults = builtinDefaultInstances(firstUserLanguage());
  return Object.entries(MANIFESTS).map(([path, manifest]) => {
    const name = folderOf(path);
    const dir = path.slice(0, path.lastIndexOf('/'));
    const code = SCRIPTS[`${dir}/src/main.ts`];
    if (code === undefined) throw new Error(`Built-in extension ${name} has no src/main.ts`);
    const icon = ICONS[`${dir}/icon.svg`];
    const iconUrl = icon ? iconDataUrl(icon) : '';
    const locales: BuiltinExtension['locales'] = {};
    for (const [localePath, texts] of Object.entries(LOCALES)) {
      if (!localePath.startsWith(`${dir}/locales/`)) continue;
      const language = localePath.slice(localePath.lastIndexOf('/') + 1, -'.json'.length) as AppUiLanguage;
      locales[language] = texts;
    }
    const localized = {
      ...manifest,
      name: textsByLanguage(locales, 'name') ?? manifest.name,
      description: textsByLanguage(locales, 'description') ?? manifest.description,
      capabilities: localizedCapabilities(manifest, locales),
    };
    return {
      name,
      manifest: { ...localized, ...(iconUrl ? { icon: iconUrl } : {}) },
      code,
      locales,
      ...(defaults[name] ? { defaultInstances: defaults[name] } : {}),
    };
  });
}

export const BUILTIN_EXTENSIONS: readonly BuiltinExtension[] = collect();

for (const extension of BUILTIN_EXTENSIONS) {
  registerBundledExtension(extension);
  registerBuiltinExtensionBundles(String(extension.manifest.id), extension.locales);
}
