// What reaches a workflow's steps when it runs from a shortcut: the start
// mode's value, and for the input translation the field's own text.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { builtinCatalogEntry, builtinDefinition, BUILTIN_DECLARATIONS } from '../executables/builtins';
import type { ExecutableContext } from '../executables/types';
import en from '../shell/i18n/locales/en/workflows';
import { installMockHost } from '../shell/testing/mock-transport';
import { workflowExecutable } from './asExecutable';
import { harness, step, wf } from './__fixtures__/engineHarness';
import type { Workflow } from './types';

/** English interface texts by key, interpolated as the interface does. */
function english(key: string, options: Record<string, unknown> = {}): string {
  const found = key.split('.').reduce<unknown>((node, part) => (node && typeof node === 'object' ? (node as Record<string, unknown>)[part] : undefined), en);
  if (typeof found !== 'string') return typeof options.defaultValue === 'string' ? options.defaultValue : key;
  return found.replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(options[name] ?? ''));
}

const SOURCE = { sourceHwnd: 77, sourcePid: 4242, sourceProcess: 'chat', cursorPosition: { x: 10, y: 20 } };

function setup(workflow: Workflow, capture: (request: Record<string, unknown>) => unknown = () => ({ status: 'unavailable' }), clipboard?: string) {
  const captured = vi.fn(async (request: object) => capture(request as Record<string, unknown>) as { status: string });
  const h = harness([workflow], { captureSelection: captured, clipboard });
  for (const id of ['app:keyboard/select-all', 'app:translation/translate-and-display']) {
    const d = BUILTIN_DECLARATIONS.find((x) => x.id === id)!;
    h.catalog.upsert(builtinCatalogEntry(d));
    h.map.register(builtinDefinition(d));
  }
  // The translation steps record what they were sent.
  const translated: string[] = [];
  const record = (context: ExecutableContext) => void translated.push(context.text ?? '');
  h.map.register({ ...h.map.get('app:translation/translate')!, execute: async (context: ExecutableContext) => (record(context), `es(${context.text})`) });
  h.map.register({ ...h.map.get('app:translation/translate-and-display')!, execute: async (context: ExecutableContext) => record(context) });
  const host = installMockHost('main', {
    hide_and_simulate_shortcut: () => null,
    resolve_selection_capture: (args) => capture((args as { request: Record<string, unknown> }).request),
  });
  const { definition } = workflowExecutable(workflow, { run: (args) => h.engine.run(args), inputOf: (id) => h.map.get(id)?.input, translate: english });
  return { h, host, translated, captured, run: (context: ExecutableContext) => definition.execute({ trigger: 'keyboard', ...SOURCE, ...context }) };
}

afterEach(() => vi.restoreAllMocks());

describe('a workflow started with an input source', () => {
  const flow = (startMode: Workflow['startMode']) =>
    wf('user:workflow/wf-0000c0de', [step('app:text/change-case', { type: 'uppercase' }), step('app:translation/translate-and-display')], { startMode });

  it.each([
    ['the text the caller brought', 'a selected line', () => ({ status: 'unavailable' }), 'A SELECTED LINE'],
    ['the selection captured at the start', '', () => ({ status: 'resolved', text: 'triple-clicked line' }), 'TRIPLE-CLICKED LINE'],
  ])('selection: runs the steps on %s', async (_, text, capture, expected) => {
    const { run, translated } = setup(flow('selection'), capture);
    expect(await run({ text })).toBeUndefined();
    expect(translated).toEqual([expected]);
  });

  it('captures the selection of the window the shortcut was pressed in', async () => {
    const { run, captured } = setup(flow('selection'), () => ({ status: 'resolved', text: 'line' }));
    await run({ text: '' });
    expect(captured).toHaveBeenCalledWith(
      expect.objectContaining({ consumer: 'workflow', trigger: 'keyboard', target: expect.objectContaining({ hwnd: 77, pid: 4242, process: 'chat' }) }),
    );
  });

  it.each([
    ['selection', { status: 'unavailable' }, 'Input Source: No selected text'],
    ['clipboard', { status: 'unavailable' }, 'Input Source: Clipboard is empty'],
  ] as const)('%s with nothing to read fails in words, before any step runs', async (mode, answer, message) => {
    const { run, translated } = setup(flow(mode), () => answer, '  ');
    expect(await run({ text: '' })).toEqual({ message, level: 'error' });
    expect(translated).toEqual([]);
  });

  it('names the value kinds of a step that got no input, instead of a raw key', async () => {
    const { run } = setup(flow('none'));
    expect(await run({ text: 'ignored' })).toEqual({ message: 'Change Case: Needs Text input, but received nothing', level: 'error' });
  });
});

describe('the input translation', () => {
  const preset = wf('app:workflow/silent-input-translate-paste', [
    step('app:keyboard/select-all'),
    step('app:workflow/source/get-text'),
    step('app:translation/translate', { target: { kind: 'alternate' } }),
    step('app:core/copy'),
  ]);

  it("translates the field's text selected after the keys, never the older selection the shortcut found", async () => {
    let polls = 0;
    const { run, translated, h, host } = setup(preset, (request) => {
      if (request.publishedAfter === undefined) return { status: 'resolved', text: 'the message of the other person' };
      polls++;
      return polls < 3 ? { status: 'unavailable', reason: 'NOT_PUBLISHED' } : { status: 'resolved', text: 'Yes, I will bring the book.' };
    });
    const before = Date.now();
    expect(await run({ text: 'the message of the other person' })).toBeUndefined();
    expect(translated).toEqual(['Yes, I will bring the book.']);
    expect(h.clipboard()).toBe('es(Yes, I will bring the book.)');
    const requests = host.callsOf('resolve_selection_capture').map((args) => (args as { request: Record<string, unknown> }).request);
    expect(requests.length).toBe(3);
    for (const request of requests) expect(request).toMatchObject({ consumer: 'workflow', maxAgeMs: 0, target: expect.objectContaining({ pid: 4242 }) });
    expect(requests[0].publishedAfter as number).toBeGreaterThanOrEqual(before);
  });

  it('says so and changes nothing when the field publishes no text', async () => {
    const { run, translated, h } = setup(preset, (request) =>
      request.publishedAfter === undefined ? { status: 'resolved', text: 'the message of the other person' } : { status: 'unavailable', reason: 'NOT_PUBLISHED' },
    );
    const feedback = await run({ text: 'the message of the other person' });
    expect(feedback).toEqual({ message: 'Get Text: Could not read the text of the focused field; nothing was changed', level: 'error' });
    expect(translated).toEqual([]);
    expect(h.clipboard()).toBe('velnor');
  });
});
