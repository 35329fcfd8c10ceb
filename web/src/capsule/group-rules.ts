// Which capsule groups are open. A group whose executable is running or still
// shows its feedback stays open: closing it would unmount the button and
// abort the run. Pure functions over one small state, driven by the bar.
import type { CapsuleResolvedItem } from './layout';

export interface GroupsState {
  /** Open group ids, in opening order. */
  open: string[];
  /** Per group, the executables whose button is busy or showing feedback. */
  busy: Record<string, string[]>;
}

export const closedGroups = (): GroupsState => ({ open: [], busy: {} });

export function isGroupBusy(state: GroupsState, groupId: string): boolean {
  return (state.busy[groupId]?.length ?? 0) > 0;
}

/** Keeps the open groups that `keep` accepts, answering the same state when nothing changed. */
function keepOpen(state: GroupsState, keep: (groupId: string) => boolean): GroupsState {
  const open = state.open.filter(keep);
  return open.length === state.open.length ? state : { ...state, open };
}

/** Opens `groupId`; every other open group without a busy executable closes. */
export function openGroup(state: GroupsState, groupId: string): GroupsState {
  const others = state.open.filter((g) => g !== groupId && isGroupBusy(state, g));
  if (state.open.includes(groupId) && others.length === state.open.length - 1) return state;
  return { ...state, open: [...others, groupId] };
}

/** Closes `groupId` unless it is busy (the hover timer and the click toggle). */
export function closeIdleGroup(state: GroupsState, groupId: string): GroupsState {
  if (isGroupBusy(state, groupId)) return state;
  return keepOpen(state, (g) => g !== groupId);
}

/** Closes every idle open group except `except` (pointer entry on a button of the bar). */
export function closeIdleGroups(state: GroupsState, except: string | null = null): GroupsState {
  return keepOpen(state, (g) => g === except || isGroupBusy(state, g));
}

/** A click on a `click` or `auto` group's button: opens it, or closes it when it is idle. */
export function toggleGroup(state: GroupsState, groupId: string): GroupsState {
  return state.open.includes(groupId) ? closeIdleGroup(state, groupId) : openGroup(state, groupId);
}

/**
 * Closes `groupId` whatever it runs (Escape in its popup). The busy set goes
 * with it: its buttons unmount and report nothing more.
 */
export function forceCloseGroup(state: GroupsState, groupId: string): GroupsState {
  if (!state.open.includes(groupId)) return state;
  const { [groupId]: _dropped, ...busy } = state.busy;
  return { open: state.open.filter((g) => g !== groupId), busy };
}

/** The button of `executableId` in `groupId` became busy or returned to rest. */
export function setExecutableBusy(state: GroupsState, groupId: string, executableId: string, busy: boolean): GroupsState {
  const current = state.busy[groupId] ?? [];
  const has = current.includes(executableId);
  if (busy === has) return state;
  const next = busy ? [...current, executableId] : current.filter((id) => id !== executableId);
  return { ...state, busy: { ...state.busy, [groupId]: next } };
}

/** The group that opens by itself when the capsule shows: the first `auto` one, unless one is open. */
export function autoOpenGroup(root: readonly CapsuleResolvedItem[], open: readonly string[]): string | null {
  if (open.length > 0) return null;
  return root.find((item) => item.type === 'group' && item.triggerMode === 'auto')?.id ?? null;
}

/** The state when the capsule shows: closed groups, the first `auto` group open. */
export function groupsOnShow(root: readonly CapsuleResolvedItem[]): GroupsState {
  const auto = autoOpenGroup(root, []);
  return { open: auto ? [auto] : [], busy: {} };
}
