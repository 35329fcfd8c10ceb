// How an executable's icon text becomes a picture: an extension's icon
// reference (followed to its descriptor), a named icon, an image address or a
// glyph. Pure, so every form is tested without drawing.

/** The named icon set; choosers offer all but `MoreHorizontal`. */
export const NAMED_ICONS = [
  'Type', 'ChevronLeft', 'ChevronRight', 'Repeat', 'Bold', 'Italic', 'Underline', 'Highlighter', 'List', 'ListOrdered', 'Heading', 'Quote',
  'AlignLeft', 'CaseSensitive', 'Replace', 'Pencil', 'ListChecks', 'Languages', 'Globe', 'MessageSquare', 'Ear', 'File', 'Folder', 'FileText',
  'FileSearch', 'FileCheck', 'FileCode', 'BookPlus', 'BookOpen', 'Notebook', 'ClipboardList', 'Terminal', 'Code', 'Code2', 'Database', 'Braces',
  'Sparkles', 'Bot', 'Wand2', 'Brain', 'Cpu', 'Workflow', 'Zap', 'Play', 'RefreshCw', 'ArrowRightLeft', 'Repeat2', 'Shuffle', 'RotateCcw', 'Copy',
  'Scissors', 'Clipboard', 'ClipboardCopy', 'ClipboardPaste', 'Mic', 'Camera', 'Image', 'Music', 'Volume2', 'ScanText', 'Search', 'ExternalLink',
  'Link', 'CircleHelp', 'Share2', 'MousePointerClick', 'MousePointer2', 'SelectAllKey', 'TextSelect', 'Keyboard', 'Layers', 'Star', 'Bookmark',
  'Tag', 'Clock', 'Timer', 'Bell', 'Check', 'Download', 'Upload', 'Eye', 'EyeOff', 'Lock', 'Unlock', 'Trash2', 'Archive', 'Plus', 'MoreHorizontal',
] as const;

export type NamedIcon = (typeof NAMED_ICONS)[number];
const NAMED = new Set<string>(NAMED_ICONS);

/** What icon choosers offer. */
export const CHOOSABLE_ICONS: readonly NamedIcon[] = NAMED_ICONS.filter((name) => name !== 'MoreHorizontal');

export const MISSING_EXECUTABLE_ICON: NamedIcon = 'CircleHelp';
export const MAX_ICON_REFERENCES = 16;

export type IconProblemReason = 'too-deep' | 'recursive-reference' | 'missing-extension' | 'missing-icon' | 'unsupported-reference';
export type IconResolution = { icon: string } | { problem: { reference: string; reason: IconProblemReason } };

export type DrawnIcon = { kind: 'named'; name: NamedIcon } | { kind: 'web'; src: string } | { kind: 'image'; src: string } | { kind: 'glyph'; text: string };

const EXTENSION_ICON_REF = /^(extension:(?:official|community)\/[a-z0-9][a-z0-9.-]*)#icon$/;

export function namedIconOf(text: string): NamedIcon | null {
  const name = text.startsWith('lucide:') ? text.slice('lucide:'.length) : text;
  return NAMED.has(name) ? (name as NamedIcon) : null;
}

/** How a resolved icon text is drawn. */
export function classifyIconText(text: string): DrawnIcon {
  const name = namedIconOf(text);
  if (name) return { kind: 'named', name };
  if (/^https?:\/\//i.test(text)) return { kind: 'web', src: text };
  if (/^(data|blob|file):/i.test(text) || text.startsWith('/')) return { kind: 'image', src: text };
  return { kind: 'glyph', text: Array.from(text).slice(0, 2).join('') };
}

export type DescriptorLookup = (extensionId: string) => { icon: string | null } | null | undefined;

/** The icon text to draw for an icon text, following extension icon references through their descriptors. */
export function resolveIconText(text: string, lookup: DescriptorLookup, path: string[] = []): IconResolution {
  const match = EXTENSION_ICON_REF.exec(text);
  if (match) {
    if (path.length >= MAX_ICON_REFERENCES) return { problem: { reference: text, reason: 'too-deep' } };
    if (path.includes(text)) return { problem: { reference: text, reason: 'recursive-reference' } };
    const descriptor = lookup(match[1]);
    if (!descriptor) return { problem: { reference: text, reason: 'missing-extension' } };
    if (!descriptor.icon) return { problem: { reference: text, reason: 'missing-icon' } };
    return resolveIconText(descriptor.icon, lookup, [...path, text]);
  }
  if (text.startsWith('extension:') && text.includes('#')) return { problem: { reference: text, reason: 'unsupported-reference' } };
  return { icon: text };
}

let descriptorLookup: DescriptorLookup = () => null;
const warned = new Set<string>();

/** The extension area provides its descriptors once they are known. */
export function setIconDescriptorLookup(lookup: DescriptorLookup): void {
  descriptorLookup = lookup;
}

/** Resolves with the page's descriptors; each problem is warned about once per page for its reason and reference. */
export function resolveIconReference(text: string, options: { lookup?: DescriptorLookup; warn?: boolean } = {}): string | { reference: string; reason: IconProblemReason } {
  const result = resolveIconText(text, options.lookup ?? descriptorLookup);
  if ('icon' in result) return result.icon;
  const { reference, reason } = result.problem;
  const key = `${reason}\u0000${reference}`;
  if (options.warn !== false && !warned.has(key)) {
    warned.add(key);
    console.warn(`[extension-icon] unresolved icon reference "${reference}": ${reason}`);
  }
  return result.problem;
}

/** The icon text to draw for an icon and its fallback: the fallback only when it differs from both. */
export function iconToDraw(icon: string | undefined, fallback: string | undefined, lookup?: DescriptorLookup): string | null {
  if (icon) {
    const resolved = resolveIconReference(icon, { lookup });
    if (typeof resolved === 'string') return resolved;
  }
  return fallbackToDraw(icon, undefined, fallback, lookup);
}

/** The fallback drawn when the icon itself cannot be (nothing resolved, an image that failed). */
export function fallbackToDraw(icon: string | undefined, resolved: string | undefined, fallback: string | undefined, lookup?: DescriptorLookup): string | null {
  if (!fallback || fallback === icon || fallback === resolved) return null;
  const result = resolveIconReference(fallback, { lookup });
  return typeof result === 'string' ? result : null;
}

const failedImages = new Set<string>();

export function imageFailed(src: string): boolean {
  return failedImages.has(src);
}

export function rememberFailedImage(src: string): void {
  failedImages.add(src);
}

export function resetIconMemoryForTests(): void {
  warned.clear();
  failedImages.clear();
  descriptorLookup = () => null;
}
