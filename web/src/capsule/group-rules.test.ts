import { describe, expect, it } from 'vitest';

import type { ResolvedGroup } from './CapsuleGroup';
import {
  autoOpenGroup,
  closedGroups,
  closeIdleGroup,
  closeIdleGroups,
  forceCloseGroup,
  groupsOnShow,
  openGroup,
  setExecutableBusy,
  toggleGroup,
  type GroupsState,
} from './group-rules';

/** Open groups `open`; the groups in `busy` each run one executable. */
const state = (open: string[], busy: string[] = []): GroupsState => ({ open, busy: Object.fromEntries(busy.map((g) => [g, [`${g}-x`]])) });

describe('group opening rules', () => {
  it.each<[string, (s: GroupsState) => GroupsState, GroupsState, string[]]>([
    ['opening closes the other idle groups', (s) => openGroup(s, 'b'), state(['a', 'c']), ['b']],
    ['opening keeps a busy group open', (s) => openGroup(s, 'b'), state(['a', 'c'], ['c']), ['c', 'b']],
    ['opening an open group closes the idle others', (s) => openGroup(s, 'a'), state(['a', 'c']), ['a']],
    ['the hover timer closes an idle group', (s) => closeIdleGroup(s, 'a'), state(['a', 'b']), ['b']],
    ['the hover timer skips a busy group', (s) => closeIdleGroup(s, 'a'), state(['a'], ['a']), ['a']],
    ['a click opens a closed group', (s) => toggleGroup(s, 'a'), state(['b']), ['a']],
    ['a click closes an idle open group', (s) => toggleGroup(s, 'a'), state(['a']), []],
    ['a click never closes a busy group', (s) => toggleGroup(s, 'a'), state(['a'], ['a']), ['a']],
    ['entry on a click button closes the other idle groups', (s) => closeIdleGroups(s, 'a'), state(['a', 'b', 'c'], ['c']), ['a', 'c']],
    ['entry on a top-level executable closes every idle group', (s) => closeIdleGroups(s), state(['a', 'b'], ['b']), ['b']],
    ['Escape in a popup closes even a busy group', (s) => forceCloseGroup(s, 'a'), state(['a', 'b'], ['a']), ['b']],
  ])('%s', (_name, rule, before, open) => {
    expect(rule(before).open).toEqual(open);
  });

  it('answers the same state when nothing changes, so the bar does not redraw', () => {
    const s = state(['a'], ['a']);
    expect(closeIdleGroup(s, 'a')).toBe(s);
    expect(closeIdleGroups(s)).toBe(s);
    expect(openGroup(s, 'a')).toBe(s);
    expect(setExecutableBusy(s, 'a', 'a-x', true)).toBe(s);
  });

  it('busy reports of the buttons fill and empty the group sets', () => {
    let s = openGroup(closedGroups(), 'a');
    s = setExecutableBusy(s, 'a', 'copy', true);
    s = setExecutableBusy(s, 'a', 'cut', true);
    s = setExecutableBusy(s, 'a', 'copy', false);
    expect(s.busy).toEqual({ a: ['cut'] });
    expect(closeIdleGroup(s, 'a').open).toEqual(['a']);
    s = setExecutableBusy(s, 'a', 'cut', false);
    expect(closeIdleGroup(s, 'a').open).toEqual([]);
    expect(forceCloseGroup(setExecutableBusy(s, 'a', 'cut', true), 'a')).toEqual({ open: [], busy: {} });
  });

  const group = (id: string, triggerMode: 'hover' | 'click' | 'auto'): ResolvedGroup => ({
    type: 'group',
    id,
    groupRole: 'custom',
    label: id,
    icon: 'Folder',
    triggerMode,
    presentation: 'arc',
    children: [],
  });

  it('the first auto group opens on show unless one is open; a show clears the busy sets', () => {
    const root = [group('h', 'hover'), group('a1', 'auto'), group('a2', 'auto')];
    expect(autoOpenGroup(root, [])).toBe('a1');
    expect(autoOpenGroup(root, ['h'])).toBeNull();
    expect(autoOpenGroup([group('c', 'click')], [])).toBeNull();
    expect(groupsOnShow(root)).toEqual({ open: ['a1'], busy: {} });
    expect(groupsOnShow([group('c', 'click')])).toEqual(closedGroups());
  });
});
