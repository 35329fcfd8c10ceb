import { describe, expect, it, vi } from 'vitest';
import { Copy, Zap } from 'lucide-react';
import { BUILTIN_DECLARATIONS, builtinCatalogEntry } from '../builtins';
import { ExecutableCatalog, ExecutableMap } from '../registry';
import { bindingOf } from '../surfaceBindings';
import { panelSlotExecutables, type PanelSlotSources } from './panel-slots';

const RESULTS = 'builtin.translation/result-executables';
const INPUT = 'builtin.translation/input-executables';

function sources() {
  const map = new ExecutableMap();
  const catalog = new ExecutableCatalog();
  const copy = BUILTIN_DECLARATIONS.find((d) => d.id === 'app:core/copy')!;
  catalog.upsert(builtinCatalogEntry(copy));
  const execute = vi.fn(async () => 'done');
  map.register({ id: 'app:core/copy', label: copy.label, icon: copy.icon, category: 'app', entryType: 'executable', input: 'text', output: 'text', execute });
  map.register({ id: 'x:plain', label: 'Plain', icon: 'no-such-icon', category: 'app', entryType: 'executable', input: 'text', output: 'text', execute });
  const bindings = [
    bindingOf(RESULTS, { type: 'catalog-executable', executableId: 'app:core/copy' }),
    bindingOf(RESULTS, { type: 'catalog-executable', executableId: 'x:plain' }),
    bindingOf(INPUT, { type: 'catalog-executable', executableId: 'app:core/copy' }),
  ];
  const texts: Record<string, string> = { 'common.action.copy': 'Copy' };
  const given: PanelSlotSources = { bindings: () => bindings, map, catalog, isInstanceEnabled: () => true, translate: (key) => texts[key] ?? key };
  return { given, execute };
}

const card = (text: string) => ({ id: 'c1', extensionId: 'velnor.apertium', result: [{ type: 'text', text }], resultCardId: 'c1', text });

describe('the panel slots filled from surface.bindings', () => {
  it('lists a card\'s bound executables with their texts and icons, and runs them on the card\'s text', async () => {
    const { given, execute } = sources();
    const listed = panelSlotExecutables(RESULTS, { card: card('La casa es roja.') }, given);
    expect(listed.map((e) => [e.id, e.label, e.icon, e.disabled])).toEqual([
      ['app:core/copy', 'Copy', Copy, false],
      ['x:plain', 'Plain', Zap, false],
    ]);
    await listed[0].execute(new AbortController().signal);
    expect(execute).toHaveBeenCalledWith(
      expect.objectContaining({ text: 'La casa es roja.', invocation: expect.objectContaining({ resultCardRef: expect.objectContaining({ cardId: 'c1' }) }) }),
    );
  });

  it.each([
    ['a blank card', RESULTS, { card: card('  ') }, [['app:core/copy', true], ['x:plain', true]]],
    ['the input with text', INPUT, { text: 'The house is red.' }, [['app:core/copy', false]]],
    ['the blank input', INPUT, { text: '' }, [['app:core/copy', true]]],
  ])('%s: what can run', (_, slot, context, expected) => {
    const listed = panelSlotExecutables(slot as typeof RESULTS, context, sources().given);
    expect(listed.map((e) => [e.id, e.disabled])).toEqual(expected);
  });
});
