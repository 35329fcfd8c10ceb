// Every preset and stored workflow as an executable (and catalog entry), and
// workflows that declare a capability as capability providers.
import { isShortcutEligibleShape } from '../executables/eligibility';
import { invocationFromContext } from '../executables/invocation';
import type { CatalogEntry, ExecutableContext, ExecutableDefinition, InvocationRecord, InvocationSlot, ValueKind } from '../executables/types';
import { buildWorkflowProviderRefKey, parseProviderRefId, WORKFLOW_PROVIDER_PREFIX } from '../shell/instances/refs';
import type { Outcome, RunArgs } from './engine';
import { stableJson } from '../shell/instances/util';
import { isStep, type Workflow, type WorkflowNode } from './types';

const RANK: Record<string, number> = { image: 5, json: 4, text: 3, any: 2, void: 1 };
const SOURCE = 'app:workflow/source/';

/** The kind a workflow's caller must give, decided by its source nodes. */
export function entryInputKind(nodes: WorkflowNode[], inputOf: (executableId: string) => string | undefined): ValueKind {
  const required = new Set<string>();
  const walk = (list: WorkflowNode[], after: string): string => {
    let need = after;
    for (let i = list.length - 1; i >= 0; i--) {
      const node = list[i];
      if (isStep(node)) {
        const id = node.executableId;
        if (id === `${SOURCE}get-text`) {
          required.add('text');
          need = 'void';
        } else if (id === `${SOURCE}use-caller-input`) {
          required.add(need === 'void' || need === 'any' ? 'text' : need);
          need = 'void';
        } else {
          need = inputOf(id) ?? 'image';
        }
        continue;
      }
      const n = node as unknown as Record<string, unknown>;
      const arms: WorkflowNode[][] = [n.then, n.else, n.body, ...((n.options ?? n.branches ?? []) as Array<{ nodes: WorkflowNode[] }>).map((a) => a?.nodes)].filter(
        (l): l is WorkflowNode[] => Array.isArray(l),
      );
      const needs = arms.map((arm) => walk(arm, need));
      if (node.nodeType === 'branch' || node.nodeType === 'menu') needs.push(need);
      need = needs.sort((a, b) => (RANK[b] ?? 0) - (RANK[a] ?? 0))[0] ?? need;
    }
    return need;
  };
  walk(nodes, 'void');
  if (!required.size) return 'void';
  return required.has('image') ? 'image' : required.has('json') ? 'json' : 'text';
}

/** The invocation slots a workflow's sources need. */
export function requiredSlots(nodes: WorkflowNode[]): InvocationSlot[] {
  const slots = new Set<InvocationSlot>();
  const walk = (list: WorkflowNode[]) => {
    for (const node of list) {
      if (isStep(node)) {
        if (node.executableId === `${SOURCE}read-selection`) slots.add('selectionTarget');
        if (node.executableId === `${SOURCE}read-invocation-context` && typeof node.params?.slot === 'string') slots.add(node.params.slot as InvocationSlot);
        continue;
      }
      const n = node as unknown as Record<string, unknown>;
      for (const l of [n.then, n.else, n.body]) if (Array.isArray(l)) walk(l as WorkflowNode[]);
      for (const a of (n.options ?? n.branches ?? []) as Array<{ nodes: WorkflowNode[] }>) if (Array.isArray(a?.nodes)) walk(a.nodes);
    }
  };
  walk(nodes);
  return [...slots];
}

export interface WorkflowExecutableDeps {
  run(args: RunArgs): Promise<Outcome>;
  inputOf(executableId: string): string | undefined;
  translate(key: string, options?: Record<string, unknown>): string;
  /**
   * The mini panel's cursor-word scope switch: answers true when it took the press (the word
   * shown, the cursor on it, a sentence known) and switched the session to the sentence.
   */
  switchCursorWordScope?(cursor: { x: number; y: number }): Promise<boolean>;
}

const CURSOR_WORD_PRESET = 'app:workflow/cursor-translate-word';

/** A bare keyboard press: nothing but the cursor and the source came with it. */
function isBareKeyboardPress(context: ExecutableContext): boolean {
  return (
    context.trigger === 'keyboard' &&
    !context.surfaceInteraction &&
    !context.workflowState &&
    context.workflowCarry === undefined &&
    context.workflowSinkInput === undefined &&
    context.result === undefined &&
    !context.invocation?.metadata.sourceSurface
  );
}

function resultCard(result: unknown) {
  const items = Array.isArray(result) ? result : result === undefined ? [] : [result];
  return { cardId: 'result-card', primaryItem: items[0], allItems: items };
}

/** The invocation a workflow executable passes to its run. */
export function workflowInvocation(context: ExecutableContext, entryInput: ValueKind): InvocationRecord {
  const invocation = context.invocation ? { ...context.invocation, metadata: { ...context.invocation.metadata } } : invocationFromContext(context);
  const carry = context.workflowCarry as { valueType?: string; value?: unknown } | undefined;
  const text = typeof context.text === 'string' ? context.text.trim() : '';
  if (carry && carry.valueType && carry.valueType !== 'void') invocation.primaryInput = { kind: 'value', ioType: carry.valueType, value: carry.value };
  else if (context.result !== undefined && entryInput === 'json') invocation.primaryInput = { kind: 'value', ioType: 'json', value: context.result };
  else if (text) invocation.primaryInput = { kind: 'value', ioType: 'text', value: text };
  else if (context.result !== undefined) invocation.primaryInput = { kind: 'value', ioType: 'json', value: context.result };
  else if (invocation.primaryInput.kind !== 'explicit-empty') invocation.primaryInput = { kind: 'absent' };
  if (!invocation.resultCardRef && context.result !== undefined) invocation.resultCardRef = resultCard(context.result);
  invocation.metadata.sourceSurface ??= 'workflow-executable';
  return invocation;
}

// Errors whose details are value kinds: the kinds are named in words, the rest
// of the details are left out of the message.
const KIND_DETAILS: Record<string, string[]> = {
  'workflow.error.inputContractMismatch': ['input', 'current'],
  'workflow.error.outputContractMismatch': ['output', 'current'],
  'workflow.error.missingOutput': ['output'],
  'workflow.error.jsonBuildInputType': ['current'],
  'workflow.error.jsonExtractInputType': ['current'],
  'workflow.error.textRenderInputType': ['current'],
};

/** A run error (an interface-text key, optionally `:` and details) in the interface language. */
export function workflowErrorText(error: string, t: WorkflowExecutableDeps['translate']): string {
  const [key, ...details] = error.split(':');
  if (key.startsWith('SOURCE_')) return t(`workflow.source.error.${key}`, { defaultValue: error });
  const kinds = KIND_DETAILS[key];
  if (kinds) {
    const kindName = (kind: string | undefined) =>
      !kind || kind === 'void' || kind === 'none' ? t('workflow.error.noValue') : t(`workflow.io.${kind}`, { defaultValue: kind });
    const params = Object.fromEntries(kinds.map((name, i) => [name, kindName(details[i])]));
    const translated = t(key, { ...params, defaultValue: error });
    if (translated !== error && translated !== key) return translated;
  }
  const translated = t(key, { defaultValue: error });
  if (translated === key || translated === error) return error;
  return details.length ? `${translated} (${details.join(':')})` : translated;
}

/** What a workflow run's outcome means to the caller of the executable. */
export function outcomeFeedback(outcome: Outcome, deps: Pick<WorkflowExecutableDeps, 'translate'>): unknown {
  const t = deps.translate;
  switch (outcome.outcome) {
    case 'success':
      return undefined;
    case 'failed': {
      const message = workflowErrorText(outcome.error, t);
      // A start value that could not be read is the workflow's input source failing.
      const labelKey = outcome.failedStepLabel === 'start-input' ? 'workflow.editor.startModeLabel' : outcome.failedStepLabel;
      const label = labelKey ? t(labelKey, { defaultValue: labelKey }) : '';
      return { message: label ? `${label}: ${message}` : message, level: 'error' };
    }
    case 'canceled':
      return { outcome: 'cancelled', ...(outcome.feedback ? { feedback: outcome.feedback } : {}) };
    case 'rejected-concurrent':
      return { message: t('workflow.toast.inProgress'), level: 'warning' };
    case 'rejected-by-conditions': {
      const field = outcome.reason.field;
      const key = field === 'usageLimits' ? 'activation.reason.usageLimit' : `activation.reason.${field}`;
      return { message: t(key, { ...outcome.reason.params, defaultValue: field }), level: 'warning' };
    }
  }
}

export function workflowExecutable(workflow: Workflow, deps: WorkflowExecutableDeps, iconOverride?: string): { definition: ExecutableDefinition; entry: CatalogEntry } {
  const input = entryInputKind(workflow.nodes ?? [], deps.inputOf);
  const requires = requiredSlots(workflow.nodes ?? []);
  const label = workflow.i18nKey || workflow.label;
  const icon = iconOverride ?? workflow.icon ?? 'Sparkles';
  const shortcutGroup = (workflow.shortcutGroup ?? 'workflow') as ExecutableDefinition['shortcutGroup'];
  const definition: ExecutableDefinition = {
    id: workflow.id,
    label,
    ...(workflow.description ? { description: workflow.description } : {}),
    icon,
    category: 'app',
    entryType: 'executable',
    input,
    output: 'void',
    requiresCapabilities: requires,
    shortcutGroup,
    startMode: workflow.startMode,
    ...(workflow.when ? { when: workflow.when } : {}),
    ...(workflow.isPreset ? { isPreset: true } : {}),
    execute: async (context) => {
      if (workflow.id === CURSOR_WORD_PRESET && deps.switchCursorWordScope && context.cursorPosition && isBareKeyboardPress(context)) {
        if (await deps.switchCursorWordScope(context.cursorPosition).catch(() => false)) return undefined;
      }
      const outcome = await deps.run({
        id: workflow.id,
        invocation: workflowInvocation(context, input),
        trigger: context.trigger,
        signal: context.signal,
        surfaceInteraction: context.surfaceInteraction,
        cursorPosition: context.cursorPosition,
        sourceProcess: context.sourceProcess,
        sourceHwnd: context.sourceHwnd,
        sourcePid: context.sourcePid,
        result: context.result,
      });
      return outcomeFeedback(outcome, deps);
    },
  };
  const entry: CatalogEntry = {
    id: workflow.id,
    label,
    ...(workflow.description ? { description: workflow.description } : {}),
    icon,
    category: 'workflow',
    source: { sourceType: workflow.isPreset || workflow.id.startsWith('app:workflow/') ? 'preset-workflow' : 'user-workflow' },
    entryType: 'workflow',
    input,
    output: 'void',
    requiresCapabilities: requires,
    status: 'ready',
    shortcutEligible: isShortcutEligibleShape(input, requires),
    shortcutGroup,
    surfaceEligibility: { capsule: true, workflow: true },
  };
  return { definition, entry };
}

// ---- capability providers ----------------------------------------------

export function getWorkflowIdFromProviderRefKey(refKey: string): string | null {
  if (!refKey.startsWith(WORKFLOW_PROVIDER_PREFIX)) return null;
  return parseProviderRefId(refKey, WORKFLOW_PROVIDER_PREFIX);
}

export function listWorkflowCapabilityProviders(workflows: Workflow[]) {
  return workflows
    .filter((wf) => wf.capability)
    .map((wf) => ({
      ref: { source: 'workflow', workflowId: wf.id },
      refKey: buildWorkflowProviderRefKey(wf.id),
      label: wf.i18nKey || wf.label,
      icon: wf.icon ?? 'Sparkles',
      capability: wf.capability!.capability,
      input: wf.capability!.input ?? 'text',
      output: wf.capability!.output ?? 'text',
      status: 'ready' as const,
    }));
}

/** Runs a provider workflow and returns its value; any other ending throws. */
export async function executeWorkflowCapabilityProvider(run: (args: RunArgs) => Promise<Outcome>, workflowId: string, text: string, signal?: AbortSignal, sourceProcess?: string) {
  const outcome = await run({ id: workflowId, startInput: { type: 'text', value: text }, signal, sourceProcess });
  switch (outcome.outcome) {
    case 'success':
      return outcome.value;
    case 'failed':
      throw new Error(outcome.error);
    case 'canceled':
      throw new Error('workflow.provider.canceled');
    case 'rejected-concurrent':
      throw new Error('workflow.provider.rejectedConcurrent');
    default:
      throw new Error('workflow.provider.rejectedByConditions');
  }
}

/** The configuration hash of a provider workflow: the first 16 hex digits of SHA-256 over its sorted JSON. */
export async function resolveWorkflowCapabilityConfigHash(workflow: Workflow | undefined): Promise<string | null> {
  if (!workflow?.capability) return null;
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(stableJson({ workflow })));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('').slice(0, 16);
}
