import { describe, expect, it, vi } from 'vitest';

import { bindingOf, type SurfaceBinding } from '../surfaceBindings';
import { promote, refForPickedId, shownBindings, SlotSaver, visibleCount, withPicked } from './slot-editor';

const SLOT = 'builtin.translation/header';
const bindings = (n: number): SurfaceBinding[] => Array.from({ length: n }, (_, i) => bindingOf(SLOT, { type: 'catalog-executable', executableId: `app:core/e${i + 1}` }));
const ids = (list: SurfaceBinding[]) => list.map((b) => b.executableRef.type === 'catalog-executable' && b.executableRef.executableId.slice('app:core/'.length));

describe('slot editor fit', () => {
  const w = (container: number | null) => ({ chip: 28, overflow: 28, add: 28, container });
  it.each([
    [3, 124, 3],
    [3, 120, 1],
    [8, 200, 4],
    [5, 20, 0],
    [0, 10, 0],
    [6, null, 6],
  ])('%i bindings in %s px show %i', (n, container, k) => {
    expect(visibleCount(n, w(container))).toBe(k);
  });

  it('shows all while any measured width is 0', () => {
    expect(visibleCount(5, { chip: 0, overflow: 28, add: 28, container: 60 })).toBe(5);
  });
});

describe('slot editor lists', () => {
  it('promotes the sixth binding to the fourth place; the former fourth leads the overflow', () => {
    const next = promote(bindings(8), bindings(8)[5].id, 4);
    expect(ids(next)).toEqual(['e1', 'e2', 'e3', 'e6', 'e4', 'e5', 'e7', 'e8']);
    expect(ids(promote(bindings(3), bindings(3)[2].id, 0))).toEqual(['e3', 'e1', 'e2']);
  });

  it('shows a drag preview before the rest of the shown list', () => {
    const list = bindings(4);
    expect(ids(shownBindings(list, null, [list[2], list[0]]))).toEqual(['e3', 'e1', 'e2', 'e4']);
    expect(shownBindings(list, [list[1]], null)).toEqual([list[1]]);
  });

  it('makes references by the kind of id and adds nothing already bound', () => {
    expect(refForPickedId('user:workflow/wf-0011aabb')).toEqual({ type: 'workflow', workflowId: 'user:workflow/wf-0011aabb' });
    expect(refForPickedId('app:core/copy')).toEqual({ type: 'catalog-executable', executableId: 'app:core/copy' });
    expect(withPicked(bindings(2), SLOT, 'app:core/e2')).toBeNull();
    expect(ids(withPicked(bindings(2), SLOT, 'app:core/e9')!)).toEqual(['e1', 'e2', 'e9']);
  });

  it('keeps the optimistic list while a second save is pending after the first failed', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const ends: Array<(error?: Error) => void> = [];
    const notify = vi.fn();
    const dirty = vi.fn();
    const saver = new SlotSaver(SLOT, {
      setBindings: () => new Promise<void>((resolve, reject) => ends.push((error) => (error ? reject(error) : resolve()))),
      notifyError: notify,
      onDirty: dirty,
      changed: () => {},
    });
    const first = saver.save(bindings(1));
    const second = saver.save(bindings(2));
    ends[0](new Error('disk full'));
    await first;
    expect(notify).toHaveBeenCalledWith(SLOT, expect.any(Error));
    expect(saver.optimistic).toHaveLength(2);
    ends[1]();
    await second;
    expect(saver.optimistic).toBeNull();
    expect(dirty).toHaveBeenCalledTimes(2);
    vi.restoreAllMocks();
  });
});
