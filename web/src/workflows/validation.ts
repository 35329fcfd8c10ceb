// Editor checks of a workflow before it is saved, and which executables the
// step picker offers at a position.
import type { CatalogEntry, ParamDescriptor } from '../executables/types';
import { usesTextFields } from './conditions';
import { checkSinkMappings } from './dataNodes';
import { fitsInput } from './engine';
import { isExpression, isValidExpression } from './expressions';
import { checkJsonPath } from './jsonPath';
import { analyzeScope, flatten, normalizeNodes } from './scope';
import { invalidTemplatePath } from './templates';
import { isStep, type StartMode, type StepNode, type Workflow, type WorkflowNode } from './types';
import { buildJson } from './dataNodes';
import { jsonValue } from './values';

export interface EditorIssue {
  code: string;
  message: string;
  nodeIndex?: number;
  nodeId?: string;
  paramName?: string;
}

export interface ValidationResult {
  errors: EditorIssue[];
  warnings: EditorIssue[];
}

export type EntryLookup = (id: string) => CatalogEntry | undefined;

const SOURCE = 'app:workflow/source/';
const kebab = (text: string) => text.replace(/([a-z0-9])([A-Z])/g, '$1-$2').toLowerCase();

const MESSAGES: Record<string, string> = {
  'empty-name': 'workflow.validation.emptyName',
  'empty-steps': 'workflow.validation.emptySteps',
  'workflow-when-text-unavailable': 'workflow.validation.workflowWhenTextUnavailable',
  'no-step-node': 'workflow.validation.noStepNode',
  'required-param-missing': 'workflow.validation.requiredParamMissing',
  'missing-source-node': 'workflow.validation.missingSourceNode',
  'io-mismatch': 'workflow.validation.ioMismatch',
  'orphan-step': 'workflow.validation.orphanStep',
  'html-escape-disabled': 'workflow.validation.htmlEscapeDisabled',
  'expression-secret-param': 'workflow.validation.expressionSecretParam',
};

const issue = (code: string, extra: Partial<EditorIssue> = {}): EditorIssue => ({ code, message: MESSAGES[code] ?? `workflow.validation.${code}`, ...extra });

function dedupe(list: EditorIssue[]): EditorIssue[] {
  const seen = new Set<string>();
  return list.filter((i) => {
    const key = [i.code, i.nodeId, i.nodeIndex, i.paramName].join('|');
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

const isEmpty = (v: unknown) => v === undefined || v === null || v === '';

function allowedModes(param: ParamDescriptor): string[] {
  if (param.secret) return ['literal'];
  const policy = param.expressionPolicy;
  if (Array.isArray(policy)) return policy;
  switch (policy) {
    case 'literal-only':
      return ['literal'];
    case 'variable':
      return ['literal', 'variable', 'computed'];
    case 'inline-template':
      return ['literal', 'variable', 'inline-template', 'computed'];
    case 'ask-each-time':
      return ['literal', 'variable', 'ask-each-time', 'computed'];
  }
  if (['capability-ref', 'capability-multi-ref', 'color'].includes(param.type)) return ['literal'];
  if (['input', 'textarea'].includes(param.type)) return ['literal', 'variable', 'inline-template', 'ask-each-time', 'computed'];
  if (['language-ref', 'translation-source-language', 'translation-history-reuse', 'number', 'switch', 'select'].includes(param.type)) {
    return ['literal', 'variable', 'ask-each-time', 'computed'];
  }
  return ['literal'];
}

const modeOf = (expression: Record<string, unknown>) => {
  const type = expression.expressionType;
  if (type === 'literal') return 'literal';
  if (type === 'magic-variable' || type === 'current-input' || type === 'workflow-input' || type === 'named-variable') return 'variable';
  return String(type);
};

function stepIssues(step: StepNode, index: number, entry: CatalogEntry | undefined, errors: EditorIssue[], warnings: EditorIssue[]): void {
  const at = { nodeIndex: index, ...(step.nodeId ? { nodeId: step.nodeId } : {}) };
  const params = step.params ?? {};
  for (const param of entry?.paramsSchema ?? []) {
    const value = params[param.name];
    if (param.name === '__workflowSink') errors.push(issue('sink-reserved-param', { ...at, paramName: param.name }));
    if (param.required && isEmpty(value)) errors.push(issue('required-param-missing', { ...at, paramName: param.name }));
    if (!isExpression(value)) continue;
    const mode = modeOf(value);
    if (param.secret && mode !== 'literal') errors.push(issue('expression-secret-param', { ...at, paramName: param.name }));
    else if (!allowedModes(param).includes(mode)) errors.push(issue('expression-policy-violation', { ...at, paramName: param.name }));
    if (!isValidExpression(value)) errors.push(issue(`expression-invalid-${kebab(mode === 'variable' ? 'named-variable' : mode)}`, { ...at, paramName: param.name }));
    if (typeof value.path === 'string' && value.path.trim() && !checkJsonPath(value.path).ok) errors.push(issue('value-ref-invalid-path', { ...at, paramName: param.name }));
  }
  if (step.executableId === 'app:workflow/json-extract' && typeof params.path === 'string' && params.path.trim() && !checkJsonPath(params.path).ok) {
    errors.push(issue('invalid-json-path', { ...at, paramName: 'path' }));
  }
  if (step.executableId === 'app:workflow/text-render') {
    if (typeof params.template === 'string' && invalidTemplatePath(params.template) !== null) errors.push(issue('invalid-template-path', { ...at, paramName: 'template' }));
    if (params.htmlEscape === false) warnings.push(issue('html-escape-disabled', { ...at, paramName: 'htmlEscape' }));
  }
  if (step.executableId === 'app:workflow/json-build') {
    try {
      for (const i of buildJson(jsonValue({}), params).issues) {
        if (i.code === 'workflow.jsonBuild.emptyOutput') continue;
        const code = `json-build-${kebab(i.code.split('.').pop()!)}`;
        (i.severity === 'error' ? errors : warnings).push(issue(code, { ...at, paramName: 'mappings' }));
      }
    } catch {
      // Evaluation errors only show with a sample.
    }
  }
  if (entry?.sink) {
    for (const i of checkSinkMappings(entry.sink as never, params.__workflowSink)) {
      (i.severity === 'error' ? errors : warnings).push(issue(`sink-${kebab(i.code).replace(/^sink-/, '')}`, { ...at, paramName: '__workflowSink' }));
    }
  }
}

const SCOPE_CODES: Record<string, string> = {
  'workflow.error.scopeMissingSource': 'value-ref-missing-source',
  'workflow.error.scopeFutureSource': 'value-ref-future-source',
  'workflow.error.scopeInvisibleSource': 'value-ref-branch-source',
  'workflow.error.scopeMissingJoin': 'value-ref-branch-source',
  'workflow.error.scopeDuplicateStepId': 'workflow-duplicate-step-id',
};
const VARIABLE_SCOPE_CODES: Record<string, string> = {
  'workflow.error.scopeMissingSource': 'named-variable-missing-write',
  'workflow.error.scopeFutureSource': 'named-variable-future-write',
  'workflow.error.scopeInvisibleSource': 'named-variable-branch-source',
  'workflow.error.scopeMissingJoin': 'named-variable-branch-source',
};

/** The output kind after a step for the data-flow walk; null when undetermined. */
function outputAfter(step: StepNode, entry: CatalogEntry): string | null {
  if (step.executableId === 'app:workflow/json-extract') return typeof step.params?.outputMode === 'string' && step.params.outputMode.endsWith('json') ? 'json' : 'text';
  return entry.output === 'unknown' ? null : entry.output;
}

function dataFlow(nodes: WorkflowNode[], lookup: EntryLookup, warnings: EditorIssue[]): string | null {
  let current: string | null = 'void';
  let first = true;
  nodes.forEach((node, index) => {
    if (!isStep(node)) {
      const n = node as unknown as Record<string, unknown>;
      if (node.nodeType === 'branch') current = null;
      else if (node.nodeType === 'menu') current = n.outputMode === 'void' ? current : null;
      else if (node.nodeType === 'repeat') current = n.outputMode === 'void' ? current : n.outputMode === 'last' ? null : 'json';
      else if (node.nodeType === 'parallel') current = n.outputMode === 'void' ? current : 'json';
      else warnings.push(issue('unsupported-node', { nodeIndex: index }));
      first = false;
      return;
    }
    const entry = lookup(node.executableId);
    const at = { nodeIndex: index, ...(node.nodeId ? { nodeId: node.nodeId } : {}) };
    if (!entry || entry.status === 'missing') {
      warnings.push(issue('orphan-step', at));
      current = null;
      first = false;
      return;
    }
    const isSource = node.executableId.startsWith(SOURCE);
    if (first && !isSource && entry.input !== 'void') warnings.push(issue('missing-source-node', at));
    else if (!first && !isSource && current !== null && !fitsInput(entry.input, current)) warnings.push(issue('io-mismatch', at));
    current = outputAfter(node, entry);
    first = false;
  });
  return current;
}

export function validateWorkflow(workflow: Workflow, lookup: EntryLookup, defaultSetMember?: (refKey: string, capability: string) => boolean): ValidationResult {
  const errors: EditorIssue[] = [];
  const warnings: EditorIssue[] = [];
  if (!workflow.label?.trim()) errors.push(issue('empty-name'));
  if (!workflow.nodes?.length) {
    errors.push(issue('empty-steps'));
    return { errors: dedupe(errors), warnings: dedupe(warnings) };
  }
  if (usesTextFields(workflow.when)) warnings.push(issue('workflow-when-text-unavailable'));
  const normal = normalizeNodes(workflow.nodes);
  const all = flatten(normal);
  if (!all.some((n) => n.kind === 'step')) {
    errors.push(issue('no-step-node'));
    return { errors: dedupe(errors), warnings: dedupe(warnings) };
  }
  for (const n of all) {
    const raw = n.node as unknown as Record<string, unknown>;
    if (n.kind === 'repeat' || (n.kind === 'invalid' && n.invalidType === 'repeat')) {
      if (!isExpression(raw.source) || !isValidExpression(raw.source)) errors.push(issue('control-repeat-source-invalid', { nodeId: n.runtimeId }));
      else if (raw.source.expressionType === 'literal' && !Array.isArray(raw.source.value)) errors.push(issue('control-repeat-source-type', { nodeId: n.runtimeId }));
    }
    for (const [type, key, idKey] of [
      ['menu', 'options', 'optionId'],
      ['parallel', 'branches', 'branchId'],
    ] as const) {
      if (raw.nodeType !== type) continue;
      const arms = Array.isArray(raw[key]) ? (raw[key] as Array<Record<string, unknown>>) : [];
      const prefix = type === 'menu' ? 'control-menu-option' : 'control-parallel-branch';
      if (!arms.length) errors.push(issue(type === 'menu' ? 'control-menu-options-empty' : 'control-parallel-branches-empty', { nodeId: n.runtimeId }));
      const ids = new Set<string>();
      for (const arm of arms) {
        const id = typeof arm?.[idKey] === 'string' ? (arm[idKey] as string).trim() : '';
        if (!id || typeof arm.label !== 'string' || !arm.label.trim()) errors.push(issue(`${prefix}-invalid`, { nodeId: n.runtimeId }));
        else if (ids.has(id)) errors.push(issue(`${prefix}-duplicate`, { nodeId: n.runtimeId }));
        ids.add(id);
      }
    }
  }
  for (const error of analyzeScope(normal)) {
    if (error.code === 'workflow.error.unsupportedControlFlow') continue;
    const code = error.sourceKind === 'named-variable' ? VARIABLE_SCOPE_CODES[error.code] : SCOPE_CODES[error.code];
    if (code) errors.push(issue(code, { nodeId: error.nodeId, paramName: error.paramPath }));
  }
  all.forEach((n) => {
    if (n.kind === 'step') stepIssues(n.node as StepNode, Number(n.nodePath.split('.')[0]), lookup((n.node as StepNode).executableId), errors, warnings);
  });
  const finalOutput = dataFlow(workflow.nodes, lookup, warnings);
  const capability = workflow.capability;
  if (capability) {
    const declared = capability.output ?? 'void';
    if (declared !== 'void' && (finalOutput === null || finalOutput === 'void')) errors.push(issue('capability-output-missing'));
    else if (finalOutput !== null && declared !== 'any' && finalOutput !== 'any' && declared !== finalOutput) errors.push(issue('capability-output-mismatch'));
    if (capability.capabilityInstanceId && defaultSetMember?.(workflow.id, capability.capability)) errors.push(issue('capability-recursive-default-set'));
  }
  return { errors: dedupe(errors), warnings: dedupe(warnings) };
}

export interface PickerOption {
  entry: CatalogEntry;
  disabledReason?: { key: string; params?: Record<string, string> };
}

export interface PickerGroup {
  title: string;
  options: PickerOption[];
}

const HIDDEN = new Set(['app:workflow/json-build', 'app:workflow/json-extract', 'app:workflow/text-render', 'app:workflow/debug-preview', `${SOURCE}ask-for-input`, `${SOURCE}read-invocation-context`]);
const GROUP_ORDER = ['translation', 'cursor-word', 'ocr', 'core', 'text', 'workflow'];
const STATUS_TEXT: Record<string, string> = {
  disabled: 'settings.shortcut.status.disabled',
  unconfigured: 'settings.shortcut.status.unconfigured',
  unavailable: 'settings.shortcut.status.unavailable',
  missing: 'settings.shortcut.status.missing',
};

/** The step picker's groups for a position. */
export function pickerGroups(entries: CatalogEntry[], position: { previousOutput: string | null; startMode: StartMode; nextInput?: string }): PickerGroup[] {
  const shown = entries.filter((e) => e.entryType !== 'workflow' && e.category !== 'missing' && e.category !== 'gesture' && !HIDDEN.has(e.id) && !e.id.startsWith('app:workflow/variable/'));
  const option = (entry: CatalogEntry): PickerOption => {
    const io = (kind: string) => `workflow.io.${kind}`;
    if (entry.status !== 'ready') return { entry, disabledReason: { key: STATUS_TEXT[entry.status] ?? 'workflow.editor.reason.releaseUnavailable' } };
    if (entry.surfaceEligibility.workflow === false) {
      return { entry, disabledReason: { key: entry.shortcutEligible ? 'workflow.editor.reason.shortcutOnly' : 'workflow.editor.reason.workflowPlacementBlocked' } };
    }
    const isSource = entry.id.startsWith(SOURCE);
    if (position.previousOutput === null) {
      const gives = position.startMode === 'none' ? ['void'] : ['text', 'json', 'any', 'void'];
      if (!isSource && entry.input !== 'any' && !gives.includes(entry.input)) return { entry, disabledReason: { key: 'workflow.editor.reason.needsInput', params: { input: io(entry.input) } } };
    } else if (!isSource && !fitsInput(entry.input, position.previousOutput)) {
      return { entry, disabledReason: { key: 'workflow.editor.reason.inputMismatch', params: { input: io(entry.input), current: io(position.previousOutput) } } };
    }
    if (position.nextInput && !fitsInput(position.nextInput, entry.output)) {
      return { entry, disabledReason: { key: 'workflow.editor.reason.outputMismatch', params: { output: io(entry.output), next: io(position.nextInput) } } };
    }
    return { entry };
  };
  const groups: PickerGroup[] = [];
  const sources = shown.filter((e) => e.id.startsWith(SOURCE));
  if (sources.length) groups.push({ title: 'workflow.editor.startModeLabel', options: sources.map(option) });
  const apps = shown.filter((e) => e.category === 'app' && !e.id.startsWith(SOURCE));
  for (const group of GROUP_ORDER) {
    const members = apps.filter((e) => (GROUP_ORDER.includes(e.shortcutGroup ?? '') ? e.shortcutGroup : 'core') === group);
    if (members.length) groups.push({ title: `settings.shortcut.group.${group}`, options: members.map(option) });
  }
  const byInstance = new Map<string, CatalogEntry[]>();
  for (const e of shown.filter((x) => x.category === 'extension')) {
    const key = e.source.instanceName ?? e.source.extensionName ?? e.id;
    byInstance.set(key, [...(byInstance.get(key) ?? []), e]);
  }
  for (const [title, members] of byInstance) groups.push({ title, options: members.map(option) });
  return groups;
}
