// The capsule layout (`capsule.layout`): normalisation, and its resolution
// against the executable registry into what the bar shows.
import type { ExecutableDefinition } from '../executables';
import { parseCapabilityRefKey } from '../shell/instances/refs';

export interface LayoutExecutable {
  id: string;
  type: 'executable';
  executableId: string;
  enabled?: boolean;
}
export interface LayoutDivider {
  id: string;
  type: 'divider';
  enabled?: boolean;
}
export interface LayoutGroup {
  id: string;
  type: 'group';
  enabled?: boolean;
  groupRole: 'default-more' | 'default-translation' | 'default-system' | 'default-search' | 'custom';
  label: string;
  icon: string;
  triggerMode: 'hover' | 'click' | 'auto';
  presentation: 'arc' | 'menu' | 'inline';
  children: Array<LayoutExecutable | LayoutDivider>;
}
export type CapsuleLayoutItem = LayoutExecutable | LayoutDivider | LayoutGroup;

export const GROUP_DEFAULTS: Record<LayoutGroup['groupRole'], { label: string; icon: string }> = {
  'default-more': { label: 'More', icon: 'MoreHorizontal' },
  'default-translation': { label: 'Translate', icon: 'Languages' },
  'default-system': { label: 'System', icon: 'Keyboard' },
  'default-search': { label: 'Search', icon: 'Search' },
  custom: { label: 'Group', icon: 'Folder' },
};

/**
 * The label a group shows: a label the user gave, or, while it is still the
 * role's own English name (or a legacy text key), that name in the interface
 * language.
 */
export function groupDisplayLabel(group: Pick<LayoutGroup, 'groupRole' | 'label'>, translate: (key: string, fallback: string) => string): string {
  const defaults = GROUP_DEFAULTS[group.groupRole] ?? GROUP_DEFAULTS.custom;
  const label = group.label.trim();
  if (label !== '' && label !== defaults.label) return group.groupRole === 'custom' ? group.label : translate(group.label, group.label);
  return translate(`capsuleSettings.layout.groups.${group.groupRole}`, defaults.label);
}

type RawItem = Record<string, unknown>;

function leaf(item: RawItem): item is RawItem & (LayoutExecutable | LayoutDivider) {
  return item.type === 'executable' || item.type === 'divider';
}

function normalizeGroup(item: RawItem, children: RawItem[]): LayoutGroup {
  const role = (item.groupRole as LayoutGroup['groupRole']) ?? 'custom';
  const defaults = GROUP_DEFAULTS[role] ?? GROUP_DEFAULTS.custom;
  return {
    ...(item as object),
    id: String(item.id),
    type: 'group',
    enabled: item.enabled as boolean | undefined,
    groupRole: role,
    label: typeof item.label === 'string' ? item.label : defaults.label,
    icon: typeof item.icon === 'string' ? item.icon : defaults.icon,
    triggerMode: (item.triggerMode as LayoutGroup['triggerMode']) ?? 'hover',
    presentation: (item.presentation as LayoutGroup['presentation']) ?? 'arc',
    children: children.filter(leaf) as LayoutGroup['children'],
  };
}

/** A legacy `overflow` item becomes a "More" group holding the items after it; groups never nest. */
export function normalizeCapsuleLayout(raw: unknown): CapsuleLayoutItem[] {
  if (!Array.isArray(raw)) return [];
  const out: CapsuleLayoutItem[] = [];
  let more: LayoutGroup | null = null;
  for (const value of raw) {
    if (!value || typeof value !== 'object') continue;
    const item = value as RawItem;
    if (item.type === 'overflow' && !more) {
      more = normalizeGroup({ id: item.id, enabled: item.enabled, groupRole: 'default-more' }, []);
      out.push(more);
    } else if (item.type === 'group') {
      out.push(normalizeGroup(item, Array.isArray(item.children) ? (item.children as RawItem[]) : []));
    } else if (leaf(item)) {
      if (more) more.children.push(item as LayoutExecutable | LayoutDivider);
      else out.push(item as LayoutExecutable | LayoutDivider);
    }
  }
  return out.filter((item) => !(item.type === 'group' && item.groupRole === 'default-more' && item.children.length === 0));
}

export type CapsuleResolvedItem =
  | { type: 'executable'; id: string; executable: ExecutableDefinition; disabled: boolean; disabledReason?: { field: string; params?: Record<string, unknown> } }
  | { type: 'divider'; id: string }
  | { type: 'group'; id: string; groupRole: LayoutGroup['groupRole']; label: string; icon: string; triggerMode: LayoutGroup['triggerMode']; presentation: LayoutGroup['presentation']; children: CapsuleResolvedItem[] };

export interface ResolvedCapsuleLayout {
  root: CapsuleResolvedItem[];
  flatExecutables: Array<Extract<CapsuleResolvedItem, { type: 'executable' }>>;
  missingExecutableIds: string[];
}

const CAPSULE_INPUTS = ['text', 'void', 'any'];

/** The layout against the registry; `hasText` says whether the capsule has (or can fetch) text. */
export function resolveCapsuleLayout(layout: CapsuleLayoutItem[], lookup: (id: string) => ExecutableDefinition | undefined, hasText: boolean): ResolvedCapsuleLayout {
  const missing: string[] = [];
  const flat: ResolvedCapsuleLayout['flatExecutables'] = [];
  const resolveItem = (item: CapsuleLayoutItem): CapsuleResolvedItem | null => {
    if (item.enabled === false) return null;
    if (item.type === 'divider') return { type: 'divider', id: item.id };
    if (item.type === 'group') {
      const children = item.children.map(resolveItem).filter((c): c is CapsuleResolvedItem => c !== null);
      if (!children.some((c) => c.type === 'executable')) return null;
      const { id, groupRole, label, icon, triggerMode, presentation } = item;
      return { type: 'group', id, groupRole, label, icon, triggerMode, presentation, children };
    }
    const executable = lookup(item.executableId);
    if (!executable) {
      missing.push(item.executableId);
      return null;
    }
    if (executable.workflowNodeOnly) return null;
    const input = executable.input ?? 'text';
    let resolved: Extract<CapsuleResolvedItem, { type: 'executable' }>;
    if (input === 'text' && !hasText) resolved = { type: 'executable', id: item.id, executable, disabled: true };
    else if (!CAPSULE_INPUTS.includes(input)) resolved = { type: 'executable', id: item.id, executable, disabled: true, disabledReason: { field: 'input', params: { input } } };
    else resolved = { type: 'executable', id: item.id, executable, disabled: false };
    return resolved;
  };
  const root = layout.map(resolveItem).filter((c): c is CapsuleResolvedItem => c !== null);
  const walk = (items: CapsuleResolvedItem[]) => {
    for (const item of items) {
      if (item.type === 'executable') flat.push(item);
      else if (item.type === 'group') walk(item.children);
    }
  };
  walk(root);
  return { root, flatExecutables: flat, missingExecutableIds: missing };
}

/** What the start-up clean-up counts as gone: instances no longer known, capability references no longer held. */
export interface LayoutOrphans {
  instanceIds: Set<string>;
  /** Null when the held references cannot be judged. */
  refKeys: Set<string> | null;
}

function isOrphan(executableId: string, orphans: LayoutOrphans): boolean {
  const ref = parseCapabilityRefKey(executableId);
  if (!ref || ref.ownerType !== 'service') return false;
  return !orphans.instanceIds.has(ref.ownerId) || (orphans.refKeys !== null && !orphans.refKeys.has(executableId));
}

/** The layout without the executables of service capabilities that are gone (also inside groups); answers the removed ids. */
export function pruneOrphanLayoutEntries(layout: CapsuleLayoutItem[], orphans: LayoutOrphans): { layout: CapsuleLayoutItem[]; removed: string[] } {
  const removed: string[] = [];
  const keep = (item: CapsuleLayoutItem | LayoutExecutable | LayoutDivider) => {
    if (item.type !== 'executable' || !isOrphan(item.executableId, orphans)) return true;
    removed.push(item.executableId);
    return false;
  };
  const next = layout.filter(keep).map((item) => (item.type === 'group' ? { ...item, children: item.children.filter(keep) } : item));
  return { layout: next, removed };
}
