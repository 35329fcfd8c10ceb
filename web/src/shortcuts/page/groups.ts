// What the shortcut page lists and how it groups and filters the entries.
import type { CatalogEntry, ShortcutGroup } from '../../executables/types';

export const SHORTCUT_GROUP_ORDER: ShortcutGroup[] = ['translation', 'cursor-word', 'ocr', 'core', 'text', 'workflow'];

export const SHORTCUT_GROUP_TITLES: Record<ShortcutGroup, [string, string]> = {
  translation: ['terms.translation', 'Translation'],
  'cursor-word': ['settings.shortcut.group.cursor-word', 'Cursor Word Capture'],
  ocr: ['terms.ocr', 'OCR'],
  core: ['settings.shortcut.group.core', 'Utility'],
  text: ['settings.shortcut.group.text', 'Text'],
  workflow: ['settings.shortcut.group.workflow', 'Workflows'],
};

export interface ShortcutGroupView {
  key: string;
  /** A text key with its English text, or a plain title for an extension group. */
  title: { key: string; fallback: string } | { text: string };
  instanceId?: string;
  entries: CatalogEntry[];
}

/** Entries the page lists: not workflow-node-only, never workflow sources; extension capabilities, eligible ones, or bound ones. */
export function isListed(entry: CatalogEntry, bound: boolean): boolean {
  if (entry.workflowNodeOnly || entry.source.sourceType === 'workflow-source' || entry.entryType === 'gesture') return false;
  return entry.source.sourceType === 'extension-capability' || entry.shortcutEligible || bound;
}

function domainOf(entry: CatalogEntry): ShortcutGroup {
  if (entry.source.sourceType === 'user-workflow') return 'workflow';
  if (entry.shortcutGroup && SHORTCUT_GROUP_ORDER.includes(entry.shortcutGroup)) return entry.shortcutGroup;
  return entry.source.sourceType === 'preset-workflow' ? 'workflow' : 'core';
}

export function buildShortcutGroups(entries: readonly CatalogEntry[], bindings: Readonly<Record<string, string>>): ShortcutGroupView[] {
  const domains = new Map<ShortcutGroup, CatalogEntry[]>();
  const extensions = new Map<string, ShortcutGroupView>();
  for (const entry of entries) {
    if (!isListed(entry, !!bindings[entry.id])) continue;
    const source = entry.source;
    if (source.sourceType === 'extension-capability') {
      const title = source.instanceName || source.extensionName || source.extensionId || '';
      const key = `extension:${source.instanceId ?? title}`;
      const group = extensions.get(key) ?? {
        key,
        title: title ? { text: title } : { key: 'settings.shortcut.extensionGroup', fallback: 'Extension' },
        ...(source.instanceId ? { instanceId: source.instanceId } : {}),
        entries: [],
      };
      group.entries.push(entry);
      extensions.set(key, group);
      continue;
    }
    const domain = domainOf(entry);
    domains.set(domain, [...(domains.get(domain) ?? []), entry]);
  }
  const fixed = SHORTCUT_GROUP_ORDER.filter((d) => domains.get(d)?.length).map(
    (d): ShortcutGroupView => ({ key: `domain:${d}`, title: { key: SHORTCUT_GROUP_TITLES[d][0], fallback: SHORTCUT_GROUP_TITLES[d][1] }, entries: domains.get(d)! }),
  );
  return [...fixed, ...extensions.values()];
}

/** Case-insensitive match on the search text, label, description, binding, status and its reason. */
export function matchesShortcutQuery(entry: CatalogEntry, label: string, binding: string | undefined, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [entry.searchText, label, entry.description, binding, entry.status, entry.statusReason].some((v) => typeof v === 'string' && v.toLowerCase().includes(q));
}
