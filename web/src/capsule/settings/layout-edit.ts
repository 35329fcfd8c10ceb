// Edits of the capsule layout as pure functions: the flat rows the editor
// shows, moves (groups stay at the top level), additions and item changes.
import { parseCapabilityRefKey } from '../../shell/instances/refs';
import type { CapsuleLayoutItem, LayoutDivider, LayoutExecutable, LayoutGroup } from '../layout';

type Leaf = LayoutExecutable | LayoutDivider;
export type Place = 'before' | 'after' | 'inside';

export type LayoutRow =
  | { kind: 'item'; item: CapsuleLayoutItem; parentId: null }
  | { kind: 'child'; item: Leaf; parentId: string }
  | { kind: 'dropzone'; parentId: string };

/** Top-level items, each open group followed by its children (an empty one by its drop zone). */
export function layoutRows(layout: readonly CapsuleLayoutItem[], collapsed: ReadonlySet<string>): LayoutRow[] {
  const rows: LayoutRow[] = [];
  for (const item of layout) {
    rows.push({ kind: 'item', item, parentId: null });
    if (item.type !== 'group' || collapsed.has(item.id)) continue;
    if (!item.children.length) rows.push({ kind: 'dropzone', parentId: item.id });
    for (const child of item.children) rows.push({ kind: 'child', item: child, parentId: item.id });
  }
  return rows;
}

/** Where a drop goes: above the middle of a row is before it, below is after; a leaf dropped on a group goes inside. */
export function dropPlace(pointerY: number, rowTop: number, rowHeight: number, rowIsGroup: boolean, draggedIsGroup: boolean): Place {
  if (rowIsGroup && !draggedIsGroup) return 'inside';
  return pointerY < rowTop + rowHeight / 2 ? 'before' : 'after';
}

function find(layout: readonly CapsuleLayoutItem[], id: string): { item: CapsuleLayoutItem; parentId: string | null } | null {
  for (const item of layout) {
    if (item.id === id) return { item, parentId: null };
    if (item.type === 'group') {
      const child = item.children.find((c) => c.id === id);
      if (child) return { item: child, parentId: item.id };
    }
  }
  return null;
}

function without(layout: readonly CapsuleLayoutItem[], id: string): CapsuleLayoutItem[] {
  return layout
    .filter((item) => item.id !== id)
    .map((item) => (item.type === 'group' ? { ...item, children: item.children.filter((c) => c.id !== id) } : item));
}

/** The layout after a drag, or the same layout when the move is not allowed. */
export function moveItem(layout: CapsuleLayoutItem[], draggedId: string, targetId: string, place: Place): CapsuleLayoutItem[] {
  if (draggedId === targetId) return layout;
  const dragged = find(layout, draggedId);
  const target = find(layout, targetId);
  if (!dragged || !target) return layout;
  const isGroup = dragged.item.type === 'group';
  // Groups never nest: a group moves only among top-level items.
  if (isGroup && (target.parentId !== null || place === 'inside')) return layout;
  const rest = without(layout, draggedId);
  if (place === 'inside') {
    if (target.item.type !== 'group') return layout;
    return rest.map((item) => (item.id === targetId && item.type === 'group' ? { ...item, children: [...item.children, dragged.item as Leaf] } : item));
  }
  const offset = place === 'after' ? 1 : 0;
  if (target.parentId === null) {
    const index = rest.findIndex((item) => item.id === targetId);
    return [...rest.slice(0, index + offset), dragged.item, ...rest.slice(index + offset)];
  }
  return rest.map((item) => {
    if (item.id !== target.parentId || item.type !== 'group') return item;
    const index = item.children.findIndex((c) => c.id === targetId);
    const children = [...item.children.slice(0, index + offset), dragged.item as Leaf, ...item.children.slice(index + offset)];
    return { ...item, children };
  });
}

let idSeq = 0;
export function newItemId(prefix: string): string {
  idSeq += 1;
  return `${prefix}-${Date.now().toString(36)}-${idSeq.toString(36)}`;
}

export function newGroup(label = 'Group'): LayoutGroup {
  return { id: newItemId('group'), type: 'group', enabled: true, groupRole: 'custom', label, icon: 'Folder', triggerMode: 'hover', presentation: 'arc', children: [] };
}

export function newDivider(): LayoutDivider {
  return { id: newItemId('divider'), type: 'divider', enabled: true };
}

/** Appends an executable to the selected group (after its last child), else to the top level. */
export function addExecutable(layout: CapsuleLayoutItem[], executableId: string, groupId: string | null): { layout: CapsuleLayoutItem[]; id: string } {
  const item: LayoutExecutable = { id: newItemId('exec'), type: 'executable', executableId, enabled: true };
  const group = groupId ? layout.find((i) => i.id === groupId && i.type === 'group') : undefined;
  if (!group) return { layout: [...layout, item], id: item.id };
  return { layout: layout.map((i) => (i.id === groupId && i.type === 'group' ? { ...i, children: [...i.children, item] } : i)), id: item.id };
}

export function removeItem(layout: CapsuleLayoutItem[], id: string): CapsuleLayoutItem[] {
  return without(layout, id);
}

export function patchItem(layout: CapsuleLayoutItem[], id: string, patch: Partial<LayoutGroup> | { enabled: boolean }): CapsuleLayoutItem[] {
  const apply = <T extends CapsuleLayoutItem>(item: T): T => {
    if (item.id !== id) return item;
    const next = { ...item, ...patch } as T;
    if (next.type === 'group' && next.groupRole === 'custom' && typeof next.label === 'string' && !next.label.trim()) next.label = 'Group';
    return next;
  };
  return layout.map((item) => (item.type === 'group' ? apply({ ...item, children: item.children.map(apply) }) : apply(item)));
}

/** Every executable id the layout uses, inside groups too. */
export function usedExecutableIds(layout: readonly CapsuleLayoutItem[]): Set<string> {
  const ids = new Set<string>();
  for (const item of layout) {
    if (item.type === 'executable') ids.add(item.executableId);
    if (item.type === 'group') for (const c of item.children) if (c.type === 'executable') ids.add(c.executableId);
  }
  return ids;
}

/** The layout without the executable items for which the test holds (inside groups too). */
export function withoutExecutables(layout: readonly CapsuleLayoutItem[], drop: (executableId: string) => boolean): CapsuleLayoutItem[] {
  const keep = (item: CapsuleLayoutItem) => item.type !== 'executable' || !drop(item.executableId);
  return layout.filter(keep).map((item) => (item.type === 'group' ? { ...item, children: item.children.filter(keep) } : item));
}

/** The service instance owning a capability reference, or null for other ids. */
export function instanceOfRef(executableId: string): string | null {
  const ref = parseCapabilityRefKey(executableId);
  return ref && ref.ownerType === 'service' ? ref.ownerId : null;
}
