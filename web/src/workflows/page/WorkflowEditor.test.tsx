import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { executableCatalog } from '../../executables/registry';
import { storeGet } from '../../shell/store';
import { harness } from '../__fixtures__/engineHarness';
import { EXPRESSION_VERSION } from '../expressions';
import type { WorkflowFeatures } from '../features';
import { analyzeScope, flatten, normalizeNodes } from '../scope';
import { invalidControlType, type MenuNode, type StepNode, type Workflow } from '../types';
import { WorkflowEditor } from './WorkflowEditor';
import { useWorkflowPageSetup } from '../__fixtures__/pageSetup';

const ALL_ON: WorkflowFeatures = { controlNodes: true, workflowConditions: true, stepConditions: true, paramExpressions: true };

useWorkflowPageSetup();

function open(features: WorkflowFeatures = ALL_ON, initial: Partial<Workflow> = {}) {
  const onClose = vi.fn();
  const workflow: Workflow = { id: 'user:workflow/wf-0000abcd', label: 'Flow', icon: 'Sparkles', startMode: 'none', nodes: [], ...initial };
  render(<WorkflowEditor initial={workflow} isNew entries={executableCatalog.list()} onClose={onClose} features={features} />);
  return onClose;
}

const pick = (testId: string, value: string, scope: { getByTestId(id: string): HTMLElement } = screen) => fireEvent.change(scope.getByTestId(testId), { target: { value } });
const type = (testId: string, value: string, scope: { getByTestId(id: string): HTMLElement } = screen) => fireEvent.change(scope.getByTestId(testId), { target: { value } });
const saved = () => storeGet('workflows.definitions') as Workflow[];

async function saveAndExpect(...messages: string[]) {
  fireEvent.click(screen.getByTestId('workflow-save'));
  for (const message of messages) expect(await screen.findByText(message)).toBeTruthy();
  expect(saved()).toEqual([]);
}

describe('control nodes in the editor', () => {
  it('stores a repeat and a parallel node that the engine runs as built', async () => {
    const onClose = open();
    pick('workflow-add-step', 'app:workflow/source/read-clipboard');
    fireEvent.click(screen.getByTestId('workflow-add-parallel'));
    pick('workflow-parallel-1-arm-0-add-step', 'app:text/change-case');
    pick('workflow-parallel-1-arm-1-add-step', 'app:text/change-case');
    pick('workflow-param-type', 'lowercase', within(screen.getByTestId('workflow-parallel-1-arm-1')));
    fireEvent.click(screen.getByTestId('workflow-add-repeat'));
    pick('workflow-repeat-2-source-kind', 'literal');
    type('workflow-repeat-2-source-list', '["a","b"]');
    type('workflow-repeat-2-item', 'letter');
    pick('workflow-2-body-add-step', 'app:text/change-case');
    fireEvent.click(screen.getByTestId('workflow-save'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());

    const [workflow] = saved();
    expect(workflow.nodes).toMatchObject([
      { nodeType: 'step', executableId: 'app:workflow/source/read-clipboard' },
      {
        nodeType: 'parallel',
        join: 'all',
        outputMode: 'list',
        branches: [
          { label: 'Left', nodes: [{ executableId: 'app:text/change-case', params: { type: 'uppercase' } }] },
          { label: 'Right', nodes: [{ executableId: 'app:text/change-case', params: { type: 'lowercase' } }] },
        ],
      },
      {
        nodeType: 'repeat',
        source: { version: EXPRESSION_VERSION, expressionType: 'literal', value: ['a', 'b'] },
        itemName: 'letter',
        outputMode: 'list',
        body: [{ nodeType: 'step', executableId: 'app:text/change-case', params: { type: 'uppercase' } }],
      },
    ]);
    expect(flatten(normalizeNodes(workflow.nodes)).filter((n) => invalidControlType(n.node) !== null)).toEqual([]);
    expect(analyzeScope(normalizeNodes(workflow.nodes))).toEqual([]);

    const h = harness([workflow], { clipboard: 'Velnor' });
    const outcome = await h.engine.run({ id: workflow.id, trigger: 'keyboard' });
    expect(outcome, JSON.stringify(outcome)).toMatchObject({ outcome: 'success', value: { value: ['A', 'B'] } });
    const parallelId = (workflow.nodes[1] as { nodeId: string }).nodeId;
    expect(h.traces()[workflow.id].steps.find((s) => s.nodeId === parallelId)?.output).toMatchObject({ value: ['VELNOR', 'velnor'] });
  });

  it('adds and removes menu options and parallel branches, and refuses broken arms with their messages', async () => {
    open();
    pick('workflow-add-step', 'app:workflow/source/read-clipboard');
    fireEvent.click(screen.getByTestId('workflow-add-menu'));
    const labels = () => [0, 1, 2, 3].flatMap((i) => screen.queryByTestId(`workflow-menu-1-arm-${i}-label`) ?? []).map((el) => (el as HTMLInputElement).value);
    expect(labels()).toEqual(['Option 1', 'Option 2']);
    expect((screen.getByTestId('workflow-menu-1-prompt') as HTMLInputElement).value).toBe('Pick one');
    fireEvent.click(screen.getByTestId('workflow-menu-1-add-arm'));
    fireEvent.click(screen.getByTestId('workflow-menu-1-arm-0-remove'));
    expect(labels()).toEqual(['Option 2', 'Option 3']);

    type('workflow-menu-1-arm-0-id', (screen.getByTestId('workflow-menu-1-arm-1-id') as HTMLInputElement).value);
    await saveAndExpect('Menu option ids must be unique');
    type('workflow-menu-1-arm-0-id', 'first');
    type('workflow-menu-1-arm-1-label', ' ');
    await saveAndExpect('Every menu option needs an id and a label');
    fireEvent.click(screen.getByTestId('workflow-menu-1-arm-1-remove'));
    fireEvent.click(screen.getByTestId('workflow-menu-1-arm-0-remove'));
    await saveAndExpect('Add at least one option to the menu');

    fireEvent.click(screen.getByTestId('workflow-add-parallel'));
    fireEvent.click(screen.getByTestId('workflow-parallel-2-add-arm'));
    expect((screen.getByTestId('workflow-parallel-2-arm-2-label') as HTMLInputElement).value).toBe('Branch 3');
    for (let i = 2; i >= 0; i--) fireEvent.click(screen.getByTestId(`workflow-parallel-2-arm-${i}-remove`));
    await saveAndExpect('Add at least one parallel branch');

    fireEvent.click(screen.getByTestId('workflow-add-repeat'));
    pick('workflow-repeat-3-source-kind', 'literal');
    type('workflow-repeat-3-source-list', '{"a": 1}');
    await saveAndExpect('Repeat source must resolve to a list');
  });

  it('edits a branch condition and checks its fields', async () => {
    const onClose = open();
    pick('workflow-add-step', 'app:workflow/source/read-clipboard');
    fireEvent.click(screen.getByTestId('workflow-add-branch'));
    const condition = 'workflow-branch-condition-1';
    type(`${condition}-regex`, '(');
    type(`${condition}-timeRange-start`, '25:00');
    type(`${condition}-textLength-min`, '9');
    type(`${condition}-textLength-max`, '3');
    await saveAndExpect('The regular expression is invalid', 'Give the time range\'s start and end as HH:MM', 'The minimum is greater than the maximum');
    type(`${condition}-regex`, '^a+');
    type(`${condition}-timeRange-start`, '22:00');
    type(`${condition}-timeRange-end`, '06:00');
    type(`${condition}-textLength-max`, '');
    fireEvent.click(screen.getByTestId(`${condition}-selectionType-url`));
    type(`${condition}-process-include`, 'Code.exe\n');
    pick('workflow-1-then-add-step', 'app:core/copy');
    fireEvent.click(screen.getByTestId('workflow-save'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(saved()[0].nodes[1]).toMatchObject({
      nodeType: 'branch',
      condition: { regex: '^a+', timeRange: { start: '22:00', end: '06:00' }, textLength: { min: 9 }, selectionType: { url: true }, process: { include: ['Code.exe'] } },
      then: [{ executableId: 'app:core/copy' }],
      else: [],
    });
  });

  it('keeps step and workflow conditions only when they hold something', async () => {
    const onClose = open();
    pick('workflow-add-step', 'app:workflow/source/read-clipboard');
    const stepWhen = 'workflow-step-when-0';
    fireEvent.click(screen.getByTestId(`${stepWhen}-clipboardNonEmpty`));
    fireEvent.click(screen.getByTestId('workflow-when-networkRequired'));
    fireEvent.click(screen.getByTestId('workflow-when-networkRequired'));
    fireEvent.click(screen.getByTestId('workflow-save'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(saved()[0].when).toBeUndefined();
    expect((saved()[0].nodes[0] as StepNode).when).toEqual({ clipboardNonEmpty: true });
  });

  it('offers no control nodes, conditions or expression modes while the switches are off', () => {
    open({ controlNodes: false, workflowConditions: false, stepConditions: false, paramExpressions: false });
    pick('workflow-add-step', 'app:workflow/source/read-clipboard');
    pick('workflow-add-step', 'app:text/replace');
    expect(screen.queryByTestId('workflow-add-branch')).toBeNull();
    expect(screen.queryByTestId('workflow-when')).toBeNull();
    expect(screen.queryByTestId('workflow-step-when-0')).toBeNull();
    expect(screen.queryByTestId('workflow-param-mode-find')).toBeNull();
  });

  it('shows a stored control node even while the switch is off', () => {
    const menu: MenuNode = { nodeType: 'menu', nodeId: 'm0000001', prompt: 'Which?', options: [{ optionId: 'a', label: 'A', nodes: [] }] };
    open({ ...ALL_ON, controlNodes: false }, { nodes: [menu] });
    expect((screen.getByTestId('workflow-menu-0-prompt') as HTMLInputElement).value).toBe('Which?');
  });
});

describe('parameter expressions in the editor', () => {
  it('answers invalid references, prompts and computed values with their messages and stores a valid template', async () => {
    const onClose = open();
    pick('workflow-add-step', 'app:workflow/source/read-clipboard');
    pick('workflow-add-step', 'app:text/replace');
    pick('workflow-param-mode-find', 'variable');
    const ref = screen.getByTestId('workflow-param-ref-find') as HTMLSelectElement;
    expect(ref.selectedOptions[0].textContent).toContain('Read Clipboard');
    type('workflow-param-ref-find-path', '$[?(@.x)]');
    await saveAndExpect("The reference's JSONPath is invalid");

    pick('workflow-param-mode-find', 'ask-each-time');
    type('workflow-param-prompt-find-pattern', '(');
    await saveAndExpect('The answer rules are invalid; check the pattern');

    pick('workflow-param-mode-find', 'computed');
    type('workflow-param-args-find', '{"value": 1}');
    await saveAndExpect('The computed value is invalid: pick an operation and give its arguments');
    type('workflow-param-args-find', '{"items": [');
    expect(screen.getByText(/^Invalid JSON:/)).toBeTruthy();

    pick('workflow-param-mode-find', 'inline-template');
    type('workflow-param-template-find-text-0', 'x-');
    fireEvent.click(screen.getByTestId('workflow-param-template-find-add-ref'));
    fireEvent.click(screen.getByTestId('workflow-save'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const [first, second] = saved()[0].nodes as StepNode[];
    expect(second.params?.find).toEqual({
      version: EXPRESSION_VERSION,
      expressionType: 'inline-template',
      parts: [
        { partType: 'text', value: 'x-' },
        { partType: 'variable', expression: { version: EXPRESSION_VERSION, expressionType: 'magic-variable', source: 'step-output', nodeId: first.nodeId } },
      ],
    });
  });

  it('lists only earlier steps visible from the parameter as references', () => {
    open(ALL_ON, {
      startMode: 'selection',
      nodes: [
        { nodeType: 'branch', condition: {}, then: [{ nodeType: 'step', executableId: 'app:workflow/source/get-text', nodeId: 'hidden01' }], else: [] },
        { nodeType: 'step', executableId: 'app:workflow/source/read-clipboard', nodeId: 'visible1' },
        { nodeType: 'step', executableId: 'app:text/replace', nodeId: 'consumer' },
        { nodeType: 'step', executableId: 'app:workflow/source/get-text', nodeId: 'later001' },
      ],
    });
    pick('workflow-param-mode-find', 'variable');
    const keys = [...(screen.getByTestId('workflow-param-ref-find') as HTMLSelectElement).options].map((o) => o.value);
    expect(keys).toEqual(['workflow-input', 'current-input', 'step:visible1']);
  });
});

describe('sink target fields in the editor', () => {
  const SINK_ID = 'ext:notes/save';
  const sinkEntry = () => ({
    ...executableCatalog.list().find((e) => e.id === 'app:core/copy')!,
    id: SINK_ID,
    label: 'Save note',
    input: 'text' as const,
    output: 'void' as const,
    paramsSchema: [],
    sink: {
      kind: 'target-fields',
      targetFields: [
        { key: 'title', label: 'Title', required: true, valueType: 'text' as const },
        { key: 'due date', required: true },
        { key: 'body', allowHtml: true },
        { key: 'count', valueType: 'number' as const },
      ],
    },
  });
  const stored = {
    version: 3,
    targetMappings: [
      { targetKey: 'title', source: 'path', path: '$.title', future: 'kept' },
      { targetKey: 'body', source: 'template', template: '<b>{{text}}</b>', htmlEscape: false },
    ],
  };

  function openSink(mappings: unknown) {
    const onClose = vi.fn();
    const workflow: Workflow = {
      id: 'user:workflow/wf-0000beef',
      label: 'Notes',
      icon: 'Sparkles',
      startMode: 'none',
      nodes: [
        { nodeType: 'step', executableId: 'app:workflow/source/read-clipboard', nodeId: 'source01' },
        { nodeType: 'step', executableId: SINK_ID, nodeId: 'sink0001', params: { __workflowSink: mappings } },
      ],
    };
    render(<WorkflowEditor initial={workflow} isNew entries={[...executableCatalog.list(), sinkEntry()]} onClose={onClose} features={ALL_ON} />);
    return onClose;
  }
  const row = (i: number) => within(screen.getByTestId(`workflow-sink-row-${i}`));
  const savedSink = () => (saved()[0].nodes[1] as StepNode).params?.__workflowSink;

  it('saves the stored rows unchanged when nothing was edited', async () => {
    const complete = { ...stored, targetMappings: [...stored.targetMappings, { targetKey: 'due date', source: 'path', path: '$.due', omitIfEmpty: false }] };
    const onClose = openSink(complete);
    expect((row(0).getByTestId('workflow-sink-0-path') as HTMLInputElement).value).toBe('$.title');
    expect((row(1).getByTestId('workflow-sink-1-template') as HTMLTextAreaElement).value).toBe('<b>{{text}}</b>');
    fireEvent.click(screen.getByTestId('workflow-save'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(savedSink()).toEqual(complete);
  });

  it('edits rows field by field, adds the required ones and removes one', async () => {
    const onClose = openSink(stored);
    type('workflow-sink-0-path', '$.name');
    fireEvent.click(row(0).getByTestId('workflow-sink-0-join-on'));
    type('workflow-sink-0-join', ' \\n ');
    fireEvent.click(screen.getByTestId('workflow-sink-add'));
    pick('workflow-sink-2-key', 'count');
    pick('workflow-sink-2-source', 'constant');
    pick('workflow-sink-2-constant-kind', 'number');
    type('workflow-sink-2-constant', '42');
    type('workflow-sink-2-fallback', 'none');
    fireEvent.click(row(2).getByTestId('workflow-sink-2-omit'));
    fireEvent.click(screen.getByTestId('workflow-sink-add-required'));
    fireEvent.click(screen.getByTestId('workflow-sink-1-remove'));
    fireEvent.click(screen.getByTestId('workflow-save'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(savedSink()).toEqual({
      version: 3,
      targetMappings: [
        { targetKey: 'title', source: 'path', path: '$.name', future: 'kept', join: ' \n ' },
        { targetKey: 'count', source: 'constant', path: '$.count', htmlEscape: true, constant: 42, fallback: 'none', omitIfEmpty: true },
        { targetKey: 'due date', source: 'path', path: '$["due date"]', htmlEscape: true },
      ],
    });
  });

  it('shows each row its issues after a save attempt, and the unmapped required field above the rows', async () => {
    openSink({
      targetMappings: [
        { targetKey: 'title', source: 'path', path: '$[?(@.x)]' },
        { targetKey: 'title', source: 'constant', constant: 'x', htmlEscape: false },
      ],
    });
    expect(screen.queryByText("A mapping's JSONPath is missing or invalid")).toBeNull();
    await saveAndExpect('A required target field is not mapped: due date');
    expect(row(0).getByText("A mapping's JSONPath is missing or invalid")).toBeTruthy();
    expect(row(1).getByText('A target field is mapped twice')).toBeTruthy();
    expect(row(1).getByText('This target field does not accept HTML; turn escaping on')).toBeTruthy();
    expect(row(0).queryByText('A target field is mapped twice')).toBeNull();
    fireEvent.click(row(1).getByTestId('workflow-sink-1-escape'));
    expect(row(1).queryByText('This target field does not accept HTML; turn escaping on')).toBeNull();
  });
});

describe('the shortcut field', () => {
  it('pauses the global shortcuts while it records, and resumes them when left or closed', async () => {
    const { shortcutManager } = await import('../../shortcuts');
    const pause = vi.spyOn(shortcutManager, 'pauseShortcuts').mockResolvedValue();
    const resume = vi.spyOn(shortcutManager, 'resumeShortcuts').mockResolvedValue();
    try {
      open();
      const field = screen.getByTestId('workflow-shortcut');
      fireEvent.focus(field);
      expect(pause).toHaveBeenCalledTimes(1);
      expect(resume).not.toHaveBeenCalled();
      fireEvent.keyDown(field, { key: 'y', code: 'KeyY', ctrlKey: true, altKey: true });
      expect((field as HTMLInputElement).value).toBe('Ctrl+Alt+Y');
      fireEvent.blur(field);
      expect(resume).toHaveBeenCalledTimes(1);

      // Closed while recording: the shortcuts come back.
      fireEvent.focus(field);
      expect(pause).toHaveBeenCalledTimes(2);
      cleanup();
      expect(resume).toHaveBeenCalledTimes(2);
    } finally {
      pause.mockRestore();
      resume.mockRestore();
    }
  });
});

describe('a chord another action holds', () => {
  const HELD = 'Ctrl+Alt+T';
  async function recordHeld(choice: 'Re-record' | 'Replace') {
    const { shortcutManager } = await import('../../shortcuts');
    const spies: Array<{ mockRestore(): void }> = [
      vi.spyOn(shortcutManager, 'pauseShortcuts').mockResolvedValue(),
      vi.spyOn(shortcutManager, 'resumeShortcuts').mockResolvedValue(),
      vi.spyOn(shortcutManager, 'findConflict').mockImplementation((shortcut) => (shortcut === HELD ? 'app:translation/selection-translate' : null)),
    ];
    const set = vi.spyOn(shortcutManager, 'setKeybinding').mockResolvedValue(null);
    spies.push(set);
    const onClose = open(ALL_ON, { startMode: 'selection' });
    pick('workflow-add-step', 'app:text/change-case');
    const field = screen.getByTestId('workflow-shortcut') as HTMLInputElement;
    fireEvent.focus(field);
    fireEvent.keyDown(field, { key: 't', code: 'KeyT', ctrlKey: true, altKey: true });
    const prompt = await screen.findByRole('alert');
    expect(prompt.textContent).toContain('Used by "Selection Translate"');
    fireEvent.click(within(prompt).getByText(choice));
    return { field, set, onClose, restore: () => spies.forEach((s) => s.mockRestore()) };
  }

  it('asks first; Re-record keeps the other binding and records again', async () => {
    const { field, set, onClose, restore } = await recordHeld('Re-record');
    try {
      expect(screen.queryByRole('alert')).toBeNull();
      expect(field.value).toBe('');
      fireEvent.keyDown(field, { key: 'k', code: 'KeyK', ctrlKey: true, altKey: true });
      expect(field.value).toBe('Ctrl+Alt+K');
      fireEvent.click(screen.getByTestId('workflow-save'));
      await waitFor(() => expect(onClose).toHaveBeenCalled());
      expect(set.mock.calls).toEqual([['user:workflow/wf-0000abcd', 'Ctrl+Alt+K']]);
    } finally {
      restore();
    }
  });

  it('Replace takes the chord over when the workflow is saved', async () => {
    const { field, set, onClose, restore } = await recordHeld('Replace');
    try {
      expect(field.value).toBe(HELD);
      fireEvent.click(screen.getByTestId('workflow-save'));
      await waitFor(() => expect(onClose).toHaveBeenCalled());
      expect(set.mock.calls).toEqual([['user:workflow/wf-0000abcd', HELD]]);
    } finally {
      restore();
    }
  });
});

describe('the translate step in the editor', () => {
  it('picks the target and source from the languages and reuses history by a switch', async () => {
    const onClose = open(ALL_ON, { startMode: 'selection' });
    pick('workflow-add-step', 'app:translation/translate-and-display');
    const target = screen.getByTestId('workflow-param-target') as HTMLSelectElement;
    expect([...target.options].slice(0, 2).map((o) => o.textContent)).toEqual(['Default target language', 'Alternate target language']);
    expect([...target.options].some((o) => o.textContent === 'Español')).toBe(true);
    pick('workflow-param-target', 'language:es');
    pick('workflow-param-source', 'auto');
    const reuse = screen.getByRole('switch', { name: 'Reuse history' });
    const was = reuse.getAttribute('aria-checked') === 'true';
    fireEvent.click(reuse);
    fireEvent.click(screen.getByTestId('workflow-save'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(saved()[0].nodes[0]).toMatchObject({ params: { target: { kind: 'language', code: 'es' }, source: 'auto', reuseHistory: !was } });
  });
});

describe('the input source warning', () => {
  it('is not shown when the workflow starts from the selection', async () => {
    open(ALL_ON, { startMode: 'selection' });
    pick('workflow-add-step', 'app:translation/translate');
    await waitFor(() => expect(screen.getAllByTestId(/^workflow-step-/).length).toBeGreaterThan(0));
    expect(screen.queryByText('Add an input source step first, such as Get Text or Read Clipboard')).toBeNull();
    pick('workflow-start-mode', 'none');
    expect(await screen.findByText('Add an input source step first, such as Get Text or Read Clipboard')).toBeTruthy();
  });
});
