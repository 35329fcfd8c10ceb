import { describe, expect, it, vi } from 'vitest';
import { BUILTIN_DECLARATIONS, builtinCatalogEntry } from './builtins';
import { buildMissingEntries } from './missing';
import { buildPanelSlotActions } from './panelSlotActions';
import { ExecutableCatalog, ExecutableMap } from './registry';
import { bindingOf } from './surfaceBindings';

const RESULTS = 'builtin.translation/result-executables';

describe('panel slot actions', () => {
  it('runs what can run, shows an unrunnable entry disabled and lists a missing one', async () => {
    const map = new ExecutableMap();
    const catalog = new ExecutableCatalog();
    const copy = BUILTIN_DECLARATIONS.find((d) => d.id === 'app:core/copy')!;
    catalog.upsert(builtinCatalogEntry(copy));
    const execute = vi.fn(async () => 'done');
    map.register({ id: 'app:core/copy', label: copy.label, category: 'app', entryType: 'executable', input: 'text', output: 'text', execute });
    catalog.upsert({ ...builtinCatalogEntry(copy), id: 'x:off', label: 'Off', status: 'disabled' });
    catalog.setMissing(buildMissingEntries([{ id: 'gone', owner: 'surface-layout' }], () => false, 'Removed'));
    const bindings = ['app:core/copy', 'x:off', 'gone'].map((executableId) => bindingOf(RESULTS, { type: 'catalog-executable', executableId }));
    const actions = buildPanelSlotActions({
      slotId: RESULTS,
      bindings,
      map,
      catalog,
      panelText: 'hello',
      result: { items: [{ text: 'hola' }] },
      isInstanceEnabled: () => true,
      statusText: (entry) => (entry.status === 'ready' ? '' : entry.status),
    });
    expect(actions.map((a) => [a.executableId, a.canRun, a.label])).toEqual([
      ['app:core/copy', true, 'common.action.copy'],
      ['x:off', false, 'Off · disabled'],
      ['gone', false, 'Removed · missing'],
    ]);
    await actions[0].run();
    expect(execute).toHaveBeenCalledWith(expect.objectContaining({ text: 'hello', trigger: 'text-selection', invocation: expect.objectContaining({ resultCardRef: expect.objectContaining({ cardId: RESULTS }) }) }));
    expect(await actions[1].run()).toEqual({ kind: 'failure', error: { message: 'disabled' } });
  });
});
