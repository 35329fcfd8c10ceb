// What a new profile starts with: service instances of the built-ins that need
// no key and no server of the user's, the capsule layout built from them and
// the translation services that run by default.
import type { DefaultInstance } from '../catalog';
import type { DefaultSet } from '../defaultSets';
import type { SeededCapability } from '../firstRun';

const OUTSIDE_MAINLAND_SEARCHES = ['google', 'x', 'bing', 'youtube', 'reddit', 'tiktok', 'wikipedia'];
const MAINLAND_SEARCHES = ['google', 'x', 'baidu', 'bing', 'douyin', 'xiaohongshu', 'bilibili'];

/** The first language of this computer's user, which decides the seeded capsule layout. */
export function firstUserLanguage(): string | undefined {
  return globalThis.navigator?.languages?.[0];
}

/** Chinese as used in mainland China: a `zh` tag with region CN, not written in Traditional characters. */
export function isMainlandChina(languageTag: string | undefined): boolean {
  if (!languageTag) return false;
  try {
    const locale = new Intl.Locale(languageTag);
    return locale.language === 'zh' && locale.region === 'CN' && locale.script !== 'Hant';
  } catch {
    return false;
  }
}

function webSearches(languageTag: string | undefined): string[] {
  return isMainlandChina(languageTag) ? MAINLAND_SEARCHES : OUTSIDE_MAINLAND_SEARCHES;
}

function single(...capabilityIds: string[]): DefaultInstance[] {
  return [{ suffix: 'default', capabilities: capabilityIds.map((capabilityId) => ({ capabilityId })) }];
}

/** The default instances of each built-in (by package folder) for a profile whose first language is `languageTag`. */
export function builtinDefaultInstances(languageTag: string | undefined): Record<string, DefaultInstance[]> {
  return {
    'google-translate': single('translate', 'detect'),
    'bing-translate': single('translate', 'detect'),
    mymemory: single('translate'),
    // Debian's apertium-apy answers on this computer; scripts/run starts one when none does.
    apertium: single('translate'),
    'language-detect': single('detect'),
    'free-dictionary': single('lookup'),
    wiktionary: single('lookup'),
    'youdao-dictionary': single('lookup'),
    tatoeba: single('examples'),
    speech: single('speak'),
    'google-tts': single('speak'),
    'chinese-converter': [
      {
        suffix: 'default',
        capabilities: [
          { capabilityId: 'convert', templateId: 'to-traditional' },
          { capabilityId: 'convert', templateId: 'to-simplified' },
        ],
      },
    ],
    'web-search': [
      { suffix: 'default', capabilities: webSearches(languageTag).map((templateId) => ({ capabilityId: 'search', templateId })) },
    ],
  };
}

export interface LayoutItem {
  id: string;
  type: 'executable' | 'group';
  executableId?: string;
  enabled?: boolean;
  groupRole?: string;
  label?: string;
  icon?: string;
  triggerMode?: string;
  presentation?: string;
  children?: LayoutItem[];
}

const executable = (executableId: string): LayoutItem => ({ id: executableId, type: 'executable', executableId });

function group(role: string, label: string, icon: string, children: LayoutItem[]): LayoutItem {
  return { id: role, type: 'group', enabled: true, groupRole: role, label, icon, triggerMode: 'hover', presentation: 'arc', children };
}

function builtinName(capability: SeededCapability): string {
  return /^extension:official\/velnor\.([^#]+)#/.exec(capability.instanceId)?.[1] ?? '';
}

/** The seeded capsule layout; a capability whose built-in was not set up is left out. */
export function seededCapsuleLayout(capabilities: readonly SeededCapability[], languageTag: string | undefined): LayoutItem[] {
  const find = (name: string, capabilityId: string, templateId?: string) =>
    capabilities.find((c) => builtinName(c) === name && c.capabilityId === capabilityId && (templateId === undefined || c.templateId === templateId));
  const items = (found: Array<SeededCapability | undefined>) =>
    found.filter((c): c is SeededCapability => c !== undefined).map((c) => executable(c.capabilityInstanceRefKey));
  const lookups = isMainlandChina(languageTag)
    ? [find('youdao-dictionary', 'lookup'), find('google-translate', 'translate')]
    : [find('google-translate', 'translate'), find('bing-translate', 'translate')];
  const searches = items(webSearches(languageTag).map((templateId) => find('web-search', 'search', templateId)));
  const layout = [executable('app:translation/selection-translate'), ...items(lookups), executable('app:core/open-in-browser')];
  if (searches.length > 0) layout.push(group('default-search', 'Search', 'Search', searches));
  layout.push(
    group('default-system', 'System', 'Keyboard', [
      executable('app:core/copy'),
      executable('app:core/cut'),
      executable('app:core/paste'),
      ...items([find('speech', 'speak')]),
      executable('app:keyboard/select-all'),
    ]),
  );
  return layout;
}

const DEFAULT_TRANSLATORS = ['google-translate', 'bing-translate', 'apertium'];

/**
 * The seeded translation set: Google, Bing and Apertium run; the other seeded
 * translation capabilities are listed switched off, so that they are not
 * added as running ones later.
 */
export function seededTranslationDefaultSet(translationCapabilities: readonly SeededCapability[]): DefaultSet {
  const rank = (c: SeededCapability) => {
    const index = DEFAULT_TRANSLATORS.indexOf(builtinName(c));
    return index < 0 ? DEFAULT_TRANSLATORS.length : index;
  };
  const ordered = [...translationCapabilities].sort((a, b) => rank(a) - rank(b));
  return {
    capability: 'translation',
    strategy: 'parallel',
    members: ordered.map((c) => ({ capabilityInstanceRefKey: c.capabilityInstanceRefKey, enabled: rank(c) < DEFAULT_TRANSLATORS.length })),
  };
}
