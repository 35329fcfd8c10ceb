// The icons of the built-in extensions on their own, for windows that draw
// service icons without loading the built-ins (the translation panel): the
// icon files are small, the built-ins' scripts are megabytes.
import { buildExtensionId } from '../manifest';

const MANIFEST_IDS = import.meta.glob<string>('../../../extensions/*/manifest.json', { eager: true, import: 'id' });
const ICONS = import.meta.glob<string>('../../../extensions/*/icon.svg', { eager: true, query: '?raw', import: 'default' });

/** An icon file as the data address that stands for it: a built-in has no package folder to read it from. */
export const iconDataUrl = (svg: string) => `data:image/svg+xml;base64,${btoa(svg)}`;

const ICON_BY_EXTENSION = new Map(
  Object.entries(MANIFEST_IDS).flatMap(([path, id]) => {
    const icon = ICONS[path.replace(/manifest\.json$/, 'icon.svg')];
    return icon && typeof id === 'string' ? [[buildExtensionId('official', id), iconDataUrl(icon)] as const] : [];
  }),
);

/** The icon of a built-in extension as an icon descriptor, or null for any other extension. */
export function builtinIconDescriptor(extensionId: string): { icon: string } | null {
  const icon = ICON_BY_EXTENSION.get(extensionId);
  return icon ? { icon } : null;
}
