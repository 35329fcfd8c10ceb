// Which groups of the capsule layout are folded in the capsule settings
// editor. The folded ids live in a local setting, kept normalised (texts,
// trimmed, non-empty, unique, sorted); ids of groups that no longer exist
// stay stored but do not count as folded.
import { localGet, localSet } from '../../shell/store/local-store';
import { storeGet } from '../../shell/store/settings-store';
import { normalizeCapsuleLayout } from '../layout';

export const COLLAPSED_GROUPS_KEY = 'local.capsule.collapsedGroupIds';

export interface GroupCollapseState {
  groupIds: string[];
  collapsedGroupIds: string[];
  storedCollapsedGroupIds: string[];
}

export interface GroupCollapseToggle extends GroupCollapseState {
  groupId: string;
  collapsed: boolean;
}

export interface GroupCollapseStorage {
  /** The stored capsule layout, as the settings hold it. */
  readLayout(): unknown;
  readCollapsed(): unknown;
  writeCollapsed(ids: string[]): Promise<void>;
}

export function normalizeCollapsedIds(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const ids = value.filter((id): id is string => typeof id === 'string').map((id) => id.trim()).filter((id) => id !== '');
  return [...new Set(ids)].sort();
}

export function groupIdsOf(layout: unknown): string[] {
  return normalizeCapsuleLayout(layout).flatMap((item) => (item.type === 'group' ? [item.id] : []));
}

export function collapseState(layout: unknown, stored: unknown): GroupCollapseState {
  const groupIds = groupIdsOf(layout);
  const storedCollapsedGroupIds = normalizeCollapsedIds(stored);
  return { groupIds, collapsedGroupIds: storedCollapsedGroupIds.filter((id) => groupIds.includes(id)), storedCollapsedGroupIds };
}

const settingsStorage: GroupCollapseStorage = {
  readLayout: () => storeGet('capsule.layout'),
  readCollapsed: () => localGet(COLLAPSED_GROUPS_KEY),
  writeCollapsed: (ids) => localSet(COLLAPSED_GROUPS_KEY, ids),
};

export class CapsuleGroupCollapse {
  // Toggles read the stored set and write it back: one at a time, so two
  // quick toggles of different groups both stay.
  private queue: Promise<unknown> = Promise.resolve();

  constructor(private readonly storage: GroupCollapseStorage = settingsStorage) {}

  state(): GroupCollapseState {
    return collapseState(this.storage.readLayout(), this.storage.readCollapsed());
  }

  /** Folds or unfolds a group: `collapsed` when given, else the opposite of its current state. */
  toggle(groupId: unknown, collapsed?: unknown): Promise<GroupCollapseToggle> {
    const run = async (): Promise<GroupCollapseToggle> => {
      const id = typeof groupId === 'string' ? groupId.trim() : '';
      if (!id) throw new Error('capsule.toggleCapsuleGroupCollapse requires groupId');
      const before = this.state();
      if (!before.groupIds.includes(id)) throw new Error(`Capsule group not found: ${id}`);
      const fold = typeof collapsed === 'boolean' ? collapsed : !before.collapsedGroupIds.includes(id);
      const others = before.storedCollapsedGroupIds.filter((stored) => stored !== id);
      const stored = normalizeCollapsedIds(fold ? [...others, id] : others);
      await this.storage.writeCollapsed(stored);
      const after = collapseState(this.storage.readLayout(), stored);
      return { groupId: id, collapsed: fold, ...after };
    };
    const next = this.queue.then(run, run);
    this.queue = next.catch(() => {});
    return next;
  }
}

/** The window's one collapse state, over the settings and the local store. */
export const capsuleGroupCollapse = new CapsuleGroupCollapse();

/** The `capsule` service functions behind the collapse commands. */
export function groupCollapseServices(collapse: CapsuleGroupCollapse = capsuleGroupCollapse) {
  return {
    getGroupCollapseState: () => collapse.state(),
    toggleGroupCollapse: (groupId: unknown, collapsed?: unknown) => collapse.toggle(groupId, collapsed),
  };
}
