import { describe, expect, it, vi } from 'vitest';

import type { CapsuleLayoutItem, LayoutGroup } from '../layout';
import { addExecutable, dropPlace, layoutRows, moveItem, patchItem, usedExecutableIds } from './layout-edit';
import { SurfaceLayoutService } from './layout-service';

const exec = (id: string) => ({ id, type: 'executable' as const, executableId: `app:core/${id}` });
const group = (id: string, children: string[]): LayoutGroup => ({
  id,
  type: 'group',
  groupRole: 'custom',
  label: id,
  icon: 'Folder',
  triggerMode: 'hover',
  presentation: 'menu',
  children: children.map(exec),
});
const layout = (): CapsuleLayoutItem[] => [exec('a'), group('g1', ['b', 'c']), group('g2', []), exec('d')];
const shape = (items: CapsuleLayoutItem[]) => items.map((i) => (i.type === 'group' ? `${i.id}(${i.children.map((c) => c.id).join(',')})` : i.id)).join(' ');

describe('capsule layout edits', () => {
  it.each([
    ['executable before another', 'd', 'a', 'before', 'd a g1(b,c) g2()'],
    ['executable into an empty group', 'a', 'g2', 'inside', 'g1(b,c) g2(a) d'],
    ['executable after a child', 'd', 'b', 'after', 'a g1(b,d,c) g2()'],
    ['child out to the top level', 'c', 'a', 'before', 'c a g1(b) g2() d'],
    ['group among top-level items', 'g2', 'a', 'before', 'g2() a g1(b,c) d'],
    ['group onto a child of another group', 'g2', 'b', 'before', 'a g1(b,c) g2() d'],
    ['group inside a group', 'g2', 'g1', 'inside', 'a g1(b,c) g2() d'],
  ] as const)('%s', (_name, dragged, target, place, expected) => {
    expect(shape(moveItem(layout(), dragged, target, place))).toBe(expected);
  });

  it.each([
    [10, 0, 40, false, false, 'before'],
    [30, 0, 40, false, false, 'after'],
    [10, 0, 40, true, false, 'inside'],
    [30, 0, 40, true, true, 'after'],
  ] as const)('pointer %i in a row at %i high %i (group row %s, dragging group %s) drops %s', (y, top, height, rowIsGroup, draggedIsGroup, place) => {
    expect(dropPlace(y, top, height, rowIsGroup, draggedIsGroup)).toBe(place);
  });

  it('lists open groups with their children or a drop zone, and adds into the selected group', () => {
    expect(layoutRows(layout(), new Set(['g1'])).map((r) => (r.kind === 'dropzone' ? `zone:${r.parentId}` : r.item.id))).toEqual(['a', 'g1', 'g2', 'zone:g2', 'd']);
    const added = addExecutable(layout(), 'app:core/e', 'g1');
    expect(shape(added.layout)).toBe(`a g1(b,c,${added.id}) g2() d`);
    expect(usedExecutableIds(added.layout).has('app:core/e')).toBe(true);
    expect((patchItem(layout(), 'g1', { label: '  ' })[1] as LayoutGroup).label).toBe('Group');
  });
});

describe('surface layout service', () => {
  function service(initial: Record<string, unknown>, failing?: string) {
    const data: Record<string, unknown> = { ...initial };
    return {
      data,
      service: new SurfaceLayoutService({
        read: (key) => data[key],
        write: async (key, value) => {
          if (key === failing) throw new Error('disk');
          data[key] = value;
        },
      }),
    };
  }

  it('assigns once per slot and refuses other slots and groups outside the capsule', async () => {
    const { data, service: s } = service({ 'capsule.layout': [exec('a')] });
    await s.assign('app:core/a', 'builtin.capsule/executables');
    await s.assign('app:core/z', 'builtin.ocr/bottom-executables');
    expect((data['capsule.layout'] as unknown[]).length).toBe(1);
    expect(data['ocr.panelLayout.bottom']).toEqual([{ id: 'app:core/z', type: 'executable', executableId: 'app:core/z' }]);
    await expect(s.assign('x', 'builtin.translation/header')).rejects.toThrow('Unsupported surface layout slot: builtin.translation/header');
    await expect(s.addGroup('ocr-bottom', group('g', []))).rejects.toThrow('Capsule groups are only supported in capsule layout');
  });

  it('removes an executable from every surface, going on past a failing one', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { data, service: s } = service({ 'capsule.layout': [group('g', ['a']), exec('a')], 'ocr.panelLayout.bottom': [exec('a'), exec('b')] }, 'capsule.layout');
    await s.removeFromAll('app:core/a');
    expect(error).toHaveBeenCalledWith('[surface-layout] removeFromAll failed for capsule:', expect.any(Error));
    expect(shape(data['ocr.panelLayout.bottom'] as CapsuleLayoutItem[])).toBe('b');
    error.mockRestore();
  });
});
