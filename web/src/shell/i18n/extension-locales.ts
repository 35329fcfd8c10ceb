// Messages of installed (external) extensions, read from each extension's
// "locales/{code}.json" and kept under its local id in every loaded language.
import { invoke } from '../../host';
import { isPlainObject } from './resources';

export type FlatMessages = Record<string, string>;

export interface ExternalExtensionLocale {
  localId: string | null;
  scope: string;
}

/** "zh-Hans" tries "zh-Hans", then "zh". */
export function candidateLocaleCodes(language: string): string[] {
  const parts = language.split('-');
  const codes: string[] = [];
  for (let length = parts.length; length > 0; length -= 1) codes.push(parts.slice(0, length).join('-'));
  return codes;
}

/** String leaves joined by "."; of two equal keys the shallower wins. */
export function flattenMessages(bundle: Record<string, unknown>): FlatMessages {
  const flat: FlatMessages = {};
  let level: Array<[string, Record<string, unknown>]> = [['', bundle]];
  while (level.length > 0) {
    const next: Array<[string, Record<string, unknown>]> = [];
    for (const [prefix, node] of level) {
      for (const [key, value] of Object.entries(node)) {
        const path = prefix ? `${prefix}.${key}` : key;
        if (typeof value === 'string') {
          if (!(path in flat)) flat[path] = value;
        } else if (isPlainObject(value)) {
          next.push([path, value]);
        }
      }
    }
    level = next;
  }
  return flat;
}

async function readBundle(extension: ExternalExtensionLocale, code: string): Promise<Record<string, unknown> | null> {
  try {
    const text = await invoke<string>('extension_read_external', {
      scope: extension.scope,
      localId: extension.localId ?? '',
      fileName: `locales/${code}.json`,
    });
    const parsed: unknown = JSON.parse(text);
    return isPlainObject(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** The flat messages of the first candidate code that has a readable bundle, or null. */
export async function readExtensionMessages(
  extension: ExternalExtensionLocale,
  language: string,
): Promise<FlatMessages | null> {
  for (const code of candidateLocaleCodes(language)) {
    const bundle = await readBundle(extension, code);
    if (bundle) return flattenMessages(bundle);
  }
  return null;
}
