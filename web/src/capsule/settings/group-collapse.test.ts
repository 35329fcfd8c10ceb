import { beforeEach, describe, expect, it } from 'vitest';

import { CommandBus } from '../../command-bus/command-bus';
import { registerAllCommandHandlers } from '../../command-bus/registrations';
import { provideCommandServices, resetCommandServicesForTests } from '../../command-bus/registrations/services';
import { createMultiWindowHost } from '../../host/multiWindowHost';
import { CapsuleGroupCollapse, collapseState, groupCollapseServices, normalizeCollapsedIds, type GroupCollapseStorage } from './group-collapse';

const group = (id: string) => ({ id, type: 'group', groupRole: 'custom', label: id, children: [] });
const LAYOUT = [{ id: 'copy', type: 'executable', executableId: 'copy' }, group('group-1'), { id: 'd1', type: 'divider' }, group('group-2')];

function memoryStorage(layout: unknown, collapsed: unknown = []) {
  const writes: string[][] = [];
  let stored = collapsed;
  const storage: GroupCollapseStorage = {
    readLayout: () => layout,
    readCollapsed: () => stored,
    writeCollapsed: async (ids) => {
      // The write lands a moment later, as the local store's does.
      await Promise.resolve();
      stored = ids;
      writes.push(ids);
    },
  };
  return { storage, writes };
}

describe('stored collapsed group ids', () => {
  it.each([
    ['not a list', 'group-1', []],
    ['texts only, trimmed, non-empty, unique, sorted', [' b ', 3, 'a', '', '  ', 'b', null], ['a', 'b']],
  ])('%s', (_, value, expected) => expect(normalizeCollapsedIds(value)).toEqual(expected));

  it('counts stored ids as collapsed only while their group exists; groups come from the normalised layout', () => {
    // A legacy overflow item becomes the "More" group of the items after it.
    const legacy = [...LAYOUT, { id: 'more', type: 'overflow' }, { id: 'paste', type: 'executable', executableId: 'paste' }];
    expect(collapseState(legacy, ['gone', 'group-2', 'more'])).toEqual({
      groupIds: ['group-1', 'group-2', 'more'],
      collapsedGroupIds: ['group-2', 'more'],
      storedCollapsedGroupIds: ['gone', 'group-2', 'more'],
    });
  });
});

describe('capsule group collapse commands', () => {
  let bus: CommandBus;
  beforeEach(() => {
    resetCommandServicesForTests();
    bus = new CommandBus(createMultiWindowHost(['main']).transport('main'));
    registerAllCommandHandlers(bus);
  });

  function provide(layout: unknown, collapsed: unknown = []) {
    const memory = memoryStorage(layout, collapsed);
    provideCommandServices({ capsule: groupCollapseServices(new CapsuleGroupCollapse(memory.storage)) });
    return memory;
  }

  it('toggling twice returns the group to its first state, and the state reports each step', async () => {
    const { writes } = provide(LAYOUT, ['stale']);
    const first = { groupIds: ['group-1', 'group-2'], collapsedGroupIds: [], storedCollapsedGroupIds: ['stale'] };
    expect(await bus.execute('capsule.getCapsuleGroupCollapseState')).toEqual(first);

    expect(await bus.execute('capsule.toggleCapsuleGroupCollapse', { groupId: 'group-2' })).toEqual({
      groupId: 'group-2',
      groupIds: ['group-1', 'group-2'],
      collapsed: true,
      collapsedGroupIds: ['group-2'],
      storedCollapsedGroupIds: ['group-2', 'stale'],
    });
    expect(await bus.execute('capsule.getCapsuleGroupCollapseState')).toEqual({
      ...first,
      collapsedGroupIds: ['group-2'],
      storedCollapsedGroupIds: ['group-2', 'stale'],
    });

    expect(await bus.execute('capsule.toggleCapsuleGroupCollapse', { groupId: 'group-2' })).toMatchObject({ groupId: 'group-2', collapsed: false });
    expect(await bus.execute('capsule.getCapsuleGroupCollapseState')).toEqual(first);
    expect(writes).toEqual([['group-2', 'stale'], ['stale']]);
  });

  it.each([
    ['an explicit state that is already held', { groupId: 'group-1', collapsed: true }, ['group-1'], true, ['group-1']],
    ['an explicit unfold', { groupId: 'group-1', collapsed: false }, ['group-1'], false, []],
    ['a padded id', { groupId: '  group-2 ' }, [], true, ['group-2']],
  ])('%s', async (_, args, stored, collapsed, after) => {
    provide(LAYOUT, stored);
    expect(await bus.execute('capsule.toggleCapsuleGroupCollapse', args)).toMatchObject({ collapsed, collapsedGroupIds: after });
  });

  it('keeps both of two toggles sent at once', async () => {
    provide(LAYOUT);
    await Promise.all([
      bus.execute('capsule.toggleCapsuleGroupCollapse', { groupId: 'group-1' }),
      bus.execute('capsule.toggleCapsuleGroupCollapse', { groupId: 'group-2' }),
    ]);
    expect(await bus.execute('capsule.getCapsuleGroupCollapseState')).toMatchObject({ collapsedGroupIds: ['group-1', 'group-2'] });
  });

  it.each([
    [{}, 'capsule.toggleCapsuleGroupCollapse requires groupId'],
    [{ groupId: '   ' }, 'capsule.toggleCapsuleGroupCollapse requires groupId'],
    [{ groupId: 'copy' }, 'Capsule group not found: copy'],
    [{ groupId: 'nope' }, 'Capsule group not found: nope'],
  ])('refuses %j', async (args, message) => {
    const { writes } = provide(LAYOUT);
    await expect(bus.execute('capsule.toggleCapsuleGroupCollapse', args)).rejects.toThrow(message);
    expect(writes).toEqual([]);
  });
});
