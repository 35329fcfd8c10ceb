// Workflow source nodes (where a run's value comes from) and the named
// variable nodes, registered as workflow-only executables.
import { commandBus } from '../command-bus';
import { hasTargetWindow, requestSelectionCapture, SELECTED_ALL_TEXT, usableTarget } from '../executables/invocation';
import type { CatalogEntry, ExecutableContext, ExecutableDefinition, ParamDescriptor, ValueKind } from '../executables/types';

export const SOURCE_ERRORS = [
  'SOURCE_PRIMARY_ABSENT',
  'SOURCE_PRIMARY_EMPTY',
  'SOURCE_PRIMARY_TYPE_MISMATCH',
  'SOURCE_SELECTION_EMPTY',
  'SOURCE_CLIPBOARD_EMPTY',
  'SOURCE_CLIPBOARD_READ_FAILED',
  'SOURCE_PROMPT_CANCELLED',
  'SOURCE_PROMPT_EMPTY',
  'SOURCE_CAPABILITY_ABSENT',
] as const;

export interface SourceDeps {
  capture: typeof requestSelectionCapture;
  readClipboard(): Promise<unknown>;
  /** The webview's own text prompt: the entered text, or null when dismissed. */
  nativePrompt(message: string): Promise<string | null>;
}

export const defaultSourceDeps: SourceDeps = {
  capture: requestSelectionCapture,
  readClipboard: () => commandBus.execute('clipboard.read'),
  nativePrompt: async (message) => (typeof window !== 'undefined' && typeof window.prompt === 'function' ? window.prompt(message) : null),
};

async function captureNow(context: ExecutableContext, deps: SourceDeps, intent?: string): Promise<string | null> {
  const invocation = context.invocation!;
  const target = usableTarget(invocation.selectionTarget);
  const trigger = invocation.trigger;
  if (!target || (trigger === 'keyboard' && !hasTargetWindow(target))) return null;
  const answer = await deps
    .capture({
      consumer: 'workflow',
      ...(intent ? { intent } : {}),
      trigger,
      target,
      cursor: target.cursor ?? undefined,
      requestedAt: invocation.metadata.invokedAt,
      maxAgeMs: 1500,
    })
    .catch(() => null);
  return answer?.status === 'resolved' && answer.text ? answer.text : null;
}

function sourceActions(deps: SourceDeps): Record<string, (context: ExecutableContext) => Promise<unknown>> {
  return {
    'use-caller-input': async ({ invocation }) => {
      const primary = invocation?.primaryInput;
      if (!primary || primary.kind === 'absent') throw new Error('SOURCE_PRIMARY_ABSENT');
      if (primary.kind === 'explicit-empty') throw new Error('SOURCE_PRIMARY_EMPTY');
      return { valueRole: 'output', valueType: primary.ioType, value: primary.value, ...(primary.metadata ? { metadata: primary.metadata } : {}) };
    },
    'get-text': async (context) => {
      // After a select-all of this run the text is what that selected, never
      // what the caller brought along (an older selection elsewhere).
      if (context.workflowState && SELECTED_ALL_TEXT in context.workflowState) {
        const selected = context.workflowState[SELECTED_ALL_TEXT];
        if (typeof selected === 'string' && selected.trim()) return selected;
        throw new Error('workflow.error.fieldUnreadable');
      }
      const primary = context.invocation?.primaryInput;
      if (!primary) throw new Error('SOURCE_PRIMARY_ABSENT');
      if (primary.kind === 'explicit-empty') throw new Error('SOURCE_PRIMARY_EMPTY');
      if (primary.kind === 'value') {
        if (primary.ioType !== 'text' || typeof primary.value !== 'string') throw new Error('SOURCE_PRIMARY_TYPE_MISMATCH');
        return primary.value;
      }
      const text = await captureNow(context, deps);
      if (!text) throw new Error('SOURCE_SELECTION_EMPTY');
      return text;
    },
    'ask-for-input': async ({ params }) => {
      const entered = await deps.nativePrompt(typeof params?.prompt === 'string' ? params.prompt : '').catch(() => null);
      if (entered === null || entered === undefined) throw new Error('SOURCE_PROMPT_CANCELLED');
      if (params?.required !== false && entered.trim() === '') throw new Error('SOURCE_PROMPT_EMPTY');
      return entered;
    },
    'read-selection': async (context) => {
      const text = context.invocation ? await captureNow(context, deps, 'read-selection') : null;
      if (!text) throw new Error('SOURCE_SELECTION_EMPTY');
      return text;
    },
    'read-clipboard': async () => {
      let value: unknown;
      try {
        value = await deps.readClipboard();
      } catch {
        throw new Error('SOURCE_CLIPBOARD_READ_FAILED');
      }
      const text = typeof value === 'string' ? value : '';
      if (!text.trim()) throw new Error('SOURCE_CLIPBOARD_EMPTY');
      return text;
    },
    'read-invocation-context': async ({ invocation, params }) => {
      const slot = params?.slot;
      const value = invocation && typeof slot === 'string' ? (invocation as unknown as Record<string, unknown>)[slot] : undefined;
      if (value === undefined || value === null) throw new Error('SOURCE_CAPABILITY_ABSENT');
      return slot === 'trigger' ? String(value) : { valueRole: 'output', valueType: 'json', value };
    },
  };
}

interface NodeDeclaration {
  id: string;
  label: string;
  icon: string;
  input: ValueKind;
  output: ValueKind;
  paramsSchema?: ParamDescriptor[];
  requiresCapabilities?: CatalogEntry['requiresCapabilities'];
  displayOutput?: boolean;
}

const VARIABLE_PARAMS: ParamDescriptor[] = [
  { name: 'variableId', label: 'workflow.param.variableId', type: 'input', required: true, expressionPolicy: 'literal-only' },
  { name: 'name', label: 'workflow.param.variableName', type: 'input', required: true, expressionPolicy: 'literal-only' },
];
const VALUE_TYPE_PARAM: ParamDescriptor = {
  name: 'valueType',
  label: 'workflow.param.valueType',
  type: 'select',
  options: ['text', 'language-code', 'json', 'number', 'boolean'].map((value) => ({ value })),
};

export const SOURCE_NODES: readonly NodeDeclaration[] = [
  { id: 'app:workflow/source/use-caller-input', label: 'workflow.source.useCallerInput', icon: 'CornerDownRight', input: 'void', output: 'any' },
  { id: 'app:workflow/source/get-text', label: 'workflow.source.getText', icon: 'TextCursorInput', input: 'void', output: 'text' },
  {
    id: 'app:workflow/source/ask-for-input',
    label: 'workflow.source.askForInput',
    icon: 'MessageSquareText',
    input: 'void',
    output: 'text',
    paramsSchema: [
      { name: 'prompt', label: 'workflow.param.prompt', type: 'input' },
      { name: 'required', label: 'workflow.param.required', type: 'switch', default: true },
    ],
  },
  { id: 'app:workflow/source/read-selection', label: 'workflow.source.readSelection', icon: 'TextSelect', input: 'void', output: 'text', requiresCapabilities: ['selectionTarget'] },
  { id: 'app:workflow/source/read-clipboard', label: 'workflow.source.readClipboard', icon: 'ClipboardPaste', input: 'void', output: 'text' },
  {
    id: 'app:workflow/source/read-invocation-context',
    label: 'workflow.source.readInvocationContext',
    icon: 'Info',
    input: 'void',
    output: 'any',
    paramsSchema: [
      {
        name: 'slot',
        label: 'workflow.param.slot',
        type: 'select',
        required: true,
        options: ['trigger', 'selectionTarget', 'resultCardRef', 'pointerHint'].map((value) => ({ value })),
      },
    ],
  },
];

export const VARIABLE_NODES: readonly NodeDeclaration[] = [
  { id: 'app:workflow/variable/set', label: 'workflow.variable.set', icon: 'Variable', input: 'any', output: 'any', paramsSchema: [...VARIABLE_PARAMS, VALUE_TYPE_PARAM], displayOutput: false },
  { id: 'app:workflow/variable/add', label: 'workflow.variable.add', icon: 'ListPlus', input: 'any', output: 'json', paramsSchema: [...VARIABLE_PARAMS, VALUE_TYPE_PARAM], displayOutput: false },
  { id: 'app:workflow/variable/get', label: 'workflow.variable.get', icon: 'Variable', input: 'any', output: 'any', paramsSchema: VARIABLE_PARAMS, displayOutput: false },
];

function nodeEntry(d: NodeDeclaration, sourceType: 'workflow-source' | 'app'): CatalogEntry {
  return {
    id: d.id,
    label: d.label,
    icon: d.icon,
    category: 'app',
    source: { sourceType },
    entryType: 'executable',
    input: d.input,
    output: d.output,
    ...(d.paramsSchema ? { paramsSchema: d.paramsSchema } : {}),
    requiresCapabilities: d.requiresCapabilities ?? [],
    status: 'ready',
    workflowNodeOnly: true,
    shortcutEligible: false,
    surfaceEligibility: { capsule: false, 'translation-panel': false, 'ocr-panel': false, workflow: true },
  };
}

function nodeDefinition(d: NodeDeclaration, execute: ExecutableDefinition['execute']): ExecutableDefinition {
  return {
    id: d.id,
    label: d.label,
    icon: d.icon,
    category: 'app',
    entryType: 'executable',
    input: d.input,
    output: d.output,
    ...(d.paramsSchema ? { paramsSchema: d.paramsSchema } : {}),
    requiresCapabilities: d.requiresCapabilities ?? [],
    ...(d.displayOutput === false ? { displayOutput: false } : {}),
    shortcutEligible: false,
    workflowNodeOnly: true,
    execute,
  };
}

/** The source and variable nodes as executables and catalog entries. */
export function workflowNodeExecutables(deps: SourceDeps = defaultSourceDeps): { definitions: ExecutableDefinition[]; entries: CatalogEntry[] } {
  const actions = sourceActions(deps);
  const sources = SOURCE_NODES.map((d) => ({ d, run: actions[d.id.slice('app:workflow/source/'.length)] }));
  return {
    definitions: [
      ...sources.map(({ d, run }) => nodeDefinition(d, run)),
      ...VARIABLE_NODES.map((d) =>
        nodeDefinition(d, () => {
          throw new Error('workflow.error.variableExecutableRuntimeOnly');
        }),
      ),
    ],
    entries: [...SOURCE_NODES.map((d) => nodeEntry(d, 'workflow-source')), ...VARIABLE_NODES.map((d) => nodeEntry(d, 'app'))],
  };
}
