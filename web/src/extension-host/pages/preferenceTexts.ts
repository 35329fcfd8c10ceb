// The texts of an extension's preference fields in the interface language:
// the extension's own locale files first ("preferences.<key>.title"), else the
// manifest's localized texts.
import { extensionMessagesFor } from '../../shell/i18n';
import { localizedText } from '../capabilityIndex';
import { parseExtensionId, type PreferenceField } from '../manifest';

/** A text of the extension's own locale files, flat or nested. */
function extensionText(extensionId: string, path: string, language: string): string | undefined {
  const ids = [extensionId, parseExtensionId(extensionId)?.localId].filter((id): id is string => !!id);
  for (const id of ids) {
    const messages = extensionMessagesFor(id, language) as Record<string, unknown>;
    if (typeof messages[path] === 'string') return messages[path] as string;
    let node: unknown = messages;
    for (const part of path.split('.')) node = node && typeof node === 'object' ? (node as Record<string, unknown>)[part] : undefined;
    if (typeof node === 'string') return node;
  }
  return undefined;
}

export function fieldTexts(extensionId: string, field: PreferenceField, language: string) {
  const title = extensionText(extensionId, `preferences.${field.key}.title`, language) ?? localizedText(field.title, language);
  const description = extensionText(extensionId, `preferences.${field.key}.description`, language) ?? localizedText(field.description, language);
  return { title, description };
}

/** The title of a choice of a "select" field. */
export function optionText(extensionId: string, field: PreferenceField, option: { value: string; title: string | Record<string, string> }, language: string): string {
  return extensionText(extensionId, `preferences.${field.key}.options.${option.value}`, language) ?? (localizedText(option.title, language) || option.value);
}
