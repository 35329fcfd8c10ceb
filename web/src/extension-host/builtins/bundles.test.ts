// @vitest-environment node
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

import { APP_UI_LANGUAGES } from '../../shell/i18n/locale-table';
import { localizedText } from '../capabilityIndex';
import { ExtensionCatalog } from '../catalog';
import { BUILTIN_EXTENSIONS } from '.';

const EXTENSIONS_DIR = join(import.meta.dirname, '../../../extensions');

function keyPaths(tree: unknown, prefix = ''): string[] {
  if (!tree || typeof tree !== 'object') return [prefix];
  return Object.entries(tree).flatMap(([key, value]) => keyPaths(value, prefix ? `${prefix}.${key}` : key));
}

describe('built-in extension bundles', () => {
  const packages = readdirSync(EXTENSIONS_DIR, { withFileTypes: true })
    .filter((d) => d.isDirectory() && readdirSync(join(EXTENSIONS_DIR, d.name)).includes('manifest.json'))
    .map((d) => d.name);

  it('bundles every package folder', () => {
    expect(BUILTIN_EXTENSIONS.map((e) => e.name).sort()).toEqual(packages.sort());
  });

  it('registers each as an official extension through the manifest check', () => {
    const catalog = new ExtensionCatalog();
    catalog.loadBundled(BUILTIN_EXTENSIONS);
    expect(catalog.all().map((e) => e.extensionId).sort()).toEqual(packages.map((name) => `extension:official/velnor.${name}`).sort());
    for (const entry of catalog.all()) {
      expect(entry).toMatchObject({ origin: 'official', builtin: true });
      expect(catalog.resolveDescriptor(entry.extensionId)!.icon).toMatch(/^data:image\/svg\+xml;base64,/);
      const names = entry.manifest.name as Record<string, string>;
      expect(Object.keys(names).sort()).toEqual([...APP_UI_LANGUAGES].sort());
      expect(localizedText(names, 'ko')).toBe(BUILTIN_EXTENSIONS.find((e) => `velnor.${e.name}` === entry.manifest.id)!.locales.ko!.name);
    }
  });

  it.each(BUILTIN_EXTENSIONS.map((e) => [e.name, e] as const))('%s is one plain script', (_name, extension) => {
    expect(extension.code).not.toMatch(/^\s*(import|export)\s/m);
    expect(extension.code).toContain("velnor.on(\"capability.run\"");
  });

  it.each(BUILTIN_EXTENSIONS.map((e) => [e.name, e] as const))('%s has the same texts in every language', async (_name, extension) => {
    expect(Object.keys(extension.locales).sort()).toEqual([...APP_UI_LANGUAGES].sort());
    const english = keyPaths(extension.locales.en).sort();
    for (const language of APP_UI_LANGUAGES) {
      expect(keyPaths(extension.locales[language]).sort(), language).toEqual(english);
    }
  });

  it('names every capability and template in each language of its locale files', () => {
    const catalog = new ExtensionCatalog();
    catalog.loadBundled(BUILTIN_EXTENSIONS);
    const capability = (name: string, id: string) => catalog.manifestOf(`extension:official/velnor.${name}`)!.capabilities.find((c) => c.id === id)!;
    expect(localizedText(capability('apertium', 'translate').title, 'ja')).toBe('翻訳');
    expect(localizedText(capability('google-tts', 'speak').title, 'ko')).toBe(BUILTIN_EXTENSIONS.find((e) => e.name === 'google-tts')!.locales.ko!.capabilities!['speak' as never]);
    expect(localizedText(capability('ai', 'process').templates.find((t) => t.id === 'summarize')!.title, 'ja')).toBe('要約');
    for (const extension of BUILTIN_EXTENSIONS) {
      const texts = extension.locales.ja?.capabilities as Record<string, string> | undefined;
      for (const [id, text] of Object.entries(texts ?? {})) {
        expect(localizedText(capability(extension.name, id).title, 'ja'), `${extension.name} ${id}`).toBe(text);
        expect(localizedText(capability(extension.name, id).title, 'en'), `${extension.name} ${id}`).toBe((extension.locales.en?.capabilities as Record<string, string>)[id]);
      }
    }
  });

  it('draws its own icon for each', () => {
    for (const name of packages) expect(readFileSync(join(EXTENSIONS_DIR, name, 'icon.svg'), 'utf8')).toMatch(/^<svg /);
  });
});
