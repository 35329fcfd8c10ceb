// The executables a picker offers, grouped: the fixed domain groups first,
// then one group per service instance of extension capabilities; and the
// search over them.
import type { CatalogEntry } from '../types';

export const POOL_DOMAINS = [
  { key: 'translation', title: 'Translation', titleKey: 'terms.translation' },
  { key: 'cursor-word', title: 'Cursor Word Capture', titleKey: 'settings.shortcut.groupCursorWord' },
  { key: 'ocr', title: 'OCR', titleKey: 'terms.ocr' },
  { key: 'core', title: 'Utility', titleKey: 'settings.shortcut.groupCore' },
  { key: 'text', title: 'Text', titleKey: 'settings.shortcut.groupText' },
  { key: 'workflow', title: 'Workflows', titleKey: 'settings.shortcut.groupWorkflow' },
] as const;

export type PoolDomain = (typeof POOL_DOMAINS)[number]['key'];

export interface PoolItem {
  id: string;
  label: string;
  icon: string;
  badgeIcon?: string;
  fallbackIcon?: string;
  instanceId?: string;
}

export interface PoolGroup {
  key: string;
  title: string;
  icon?: string;
  instanceId?: string;
  items: PoolItem[];
}

type Translate = (key: string, fallback: string) => string;

const trimmed = (value: string | undefined) => value?.trim() ?? '';

/** The label an extension capability shows in a picker (before translation). */
export function capabilityPoolLabel(source: CatalogEntry['source'], fallback: string): string {
  const qualified = trimmed(source.qualifiedCapabilityDisplayName);
  const service = trimmed(source.serviceDisplayName) || trimmed(source.instanceName);
  if (qualified && service && qualified === service) return qualified;
  return trimmed(source.capabilityDisplayName) || qualified || fallback;
}

/** The domain group of a non-extension entry. */
export function poolDomainOf(id: string): PoolDomain {
  if (id.startsWith('user:workflow/')) return 'workflow';
  const match = /^app:([^/]+)\//.exec(id);
  const module = match?.[1];
  return POOL_DOMAINS.some((d) => d.key === module) ? (module as PoolDomain) : 'core';
}

export function buildExecutablePoolGroups(
  canUse: (entry: CatalogEntry) => boolean,
  entries: readonly CatalogEntry[],
  usedIds: ReadonlySet<string>,
  translate: Translate = (_key, fallback) => fallback,
): PoolGroup[] {
  const domains = new Map<string, PoolItem[]>();
  const extensions = new Map<string, PoolGroup>();
  for (const entry of entries) {
    // A missing entry stands for a reference that no longer resolves: there is nothing to add.
    if (usedIds.has(entry.id) || entry.status === 'missing' || entry.category === 'missing' || !canUse(entry)) continue;
    const item: PoolItem = { id: entry.id, label: entry.label, icon: entry.icon || 'CircleHelp', badgeIcon: entry.badgeIcon, fallbackIcon: entry.fallbackIcon };
    const source = entry.source;
    if (source.sourceType === 'extension-capability') {
      const label = capabilityPoolLabel(source, entry.label);
      item.label = translate(label, label);
      item.instanceId = source.instanceId;
      const title = trimmed(source.instanceName) || trimmed(source.extensionName) || trimmed(source.extensionId) || 'extension';
      const key = `extension:${source.instanceId || title}`;
      const group = extensions.get(key) ?? { key, title, icon: source.extensionIcon, instanceId: source.instanceId, items: [] };
      group.items.push(item);
      extensions.set(key, group);
      continue;
    }
    item.label = translate(entry.label, entry.label);
    const domain = poolDomainOf(entry.id);
    domains.set(domain, [...(domains.get(domain) ?? []), item]);
  }
  const domainGroups = POOL_DOMAINS.filter((d) => domains.has(d.key)).map((d) => ({
    key: `domain:${d.key}`,
    title: translate(d.titleKey, d.title),
    items: domains.get(d.key)!,
  }));
  return [...domainGroups, ...extensions.values()];
}

export const defaultPoolSearchText = (item: PoolItem) => `${item.label} ${item.id}`.toLowerCase();

/** The groups a query keeps: a group whose title holds it keeps everything, others their matching items. */
export function filterPoolGroups(groups: readonly PoolGroup[], query: string, searchText: (item: PoolItem) => string = defaultPoolSearchText): PoolGroup[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...groups];
  return groups
    .map((group) => (group.title.toLowerCase().includes(q) ? group : { ...group, items: group.items.filter((item) => searchText(item).includes(q)) }))
    .filter((group) => group.items.length > 0);
}
