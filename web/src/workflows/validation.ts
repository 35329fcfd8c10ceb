// Editor checks of a workflow before it is saved, and which executables the
// step picker offers at a position.
import type { CatalogEntry, ParamDescriptor } from '../executables/types';
import { isValidPattern, minutes, usesTextFields } from './conditions';
import { checkSinkMappings, sinkIssueMessage } from './dataNodes';
import { fitsInput } from './engine';
import { isExpression, isValidExpression, isValidPromptValidation } from './expressions';
import { checkJsonPath } from './jsonPath';
import { allowedModes, candidateFits, modeOf, paramValueType, referenceSourceType, type ExpressionMode } from './paramModes';
import { analyzeScope, flatten, normalizeNodes, type NormalNode } from './scope';
import { invalidTemplatePath } from './templates';
import { isStep, type ConditionRecord, type StartMode, type StepNode, type Workflow, type WorkflowNode } from './types';
import { buildJson } from './dataNodes';
import { ioKindOf, jsonValue } from './values';

export interface EditorIssue {
  code: string;
  message: string;
  nodeIndex?: number;
  nodeId?: string;
  paramName?: string;
  /** Where the node sits, for example "2.then.0"; lets the editor show issues on nested nodes. */
  nodePath?: string;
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

/** The place of a node's issues: its runtime id, top-level index and path. */
const where = (n: NormalNode): Partial<EditorIssue> => ({ nodeIndex: Number(n.nodePath.split('.')[0]), nodePath: n.nodePath, nodeId: n.runtimeId });

const PATTERN_FIELDS = ['process', 'windowTitle', 'browserUrl', 'browserTabTitle'] as const;
const RANGE_FIELDS = ['textLength', 'wordCount', 'lineCount', 'sentenceCount'] as const;

function compiles(pattern: string): boolean {
  try {
    new RegExp(pattern);
    return true;
  } catch {
    return false;
  }
}

/** Condition fields that could never pass as the user meant: bad expressions, times and ranges. */
function conditionIssues(record: ConditionRecord | undefined, at: Partial<EditorIssue>, errors: EditorIssue[]): void {
  if (!record || typeof record !== 'object') return;
  if (typeof record.regex === 'string' && !compiles(record.regex)) errors.push(issue('condition-regex-invalid', { ...at, paramName: 'regex' }));
  for (const field of PATTERN_FIELDS) {
    const patterns = [...(record[field]?.include ?? []), ...(record[field]?.exclude ?? [])];
    if (patterns.some((p) => typeof p === 'string' && !isValidPattern(p))) errors.push(issue('condition-pattern-invalid', { ...at, paramName: field }));
  }
  const range = record.timeRange;
  if (range && (minutes(String(range.start ?? '')) === null || minutes(String(range.end ?? '')) === null)) errors.push(issue('condition-time-range-invalid', { ...at, paramName: 'timeRange' }));
  for (const field of RANGE_FIELDS) {
    const { min, max } = record[field] ?? {};
    if (typeof min === 'number' && typeof max === 'number' && min > max) errors.push(issue('condition-range-invalid', { ...at, paramName: field }));
  }
}

const isEmpty = (v: unknown) => v === undefined || v === null || v === '';

interface StepContext {
  workflow: Workflow;
  lookup: EntryLookup;
  at: Partial<EditorIssue>;
  errors: EditorIssue[];
  warnings: EditorIssue[];
}

const STRING_TYPES = ['text', 'rich-text', 'language-code'];

/** Whether a prompt's default value has the type the prompt asks for. */
function defaultFits(expectedType: unknown, value: unknown): boolean {
  if (value === undefined || value === null) return true;
  if (STRING_TYPES.includes(expectedType as string)) return typeof value === 'string';
  if (expectedType === 'number') return typeof value === 'number' && Number.isFinite(value);
  if (expectedType === 'boolean') return typeof value === 'boolean';
  return true;
}

function expressionIssues(param: ParamDescriptor, value: Record<string, unknown>, ctx: StepContext): void {
  const at = { ...ctx.at, paramName: param.name };
  const mode = modeOf(value);
  if (param.secret && mode !== 'literal') ctx.errors.push(issue('expression-secret-param', at));
  else if (!allowedModes(param).includes(mode as ExpressionMode)) ctx.errors.push(issue('expression-policy-violation', at));
  if (value.expressionType === 'ask-each-time' && !isValidPromptValidation(value.validation)) ctx.errors.push(issue('expression-prompt-validation-invalid', at));
  else if (!isValidExpression(value)) ctx.errors.push(issue(`expression-invalid-${mode === 'variable' ? 'named-variable' : mode}`, at));
  else if (value.expressionType === 'ask-each-time' && !defaultFits(value.expectedType, value.defaultValue)) ctx.errors.push(issue('expression-prompt-default-type-mismatch', at));
  const path = typeof value.path === 'string' && value.path.trim() ? value.path : null;
  if (path && !checkJsonPath(path).ok) {
    ctx.errors.push(issue('value-ref-invalid-path', at));
    return;
  }
  if (mode !== 'variable' || !isValidExpression(value)) return;
  const source = referenceSourceType(ctx.workflow.nodes, value, ctx.workflow.startMode, ctx.lookup);
  if (source === null) return;
  const structured = !['text', 'void', 'image'].includes(ioKindOf(source));
  const fits = path ? structured : source !== 'void' && candidateFits(source, paramValueType(param));
  if (!fits) ctx.errors.push(issue('value-ref-type-mismatch', at));
}

function stepIssues(step: StepNode, entry: CatalogEntry | undefined, ctx: StepContext): void {
  const { at, errors, warnings } = ctx;
  const params = step.params ?? {};
  for (const param of entry?.paramsSchema ?? []) {
    const value = params[param.name];
    if (param.name === '__workflowSink') errors.push(issue('sink-reserved-param', { ...at, paramName: param.name }));
    if (param.required && isEmpty(value)) errors.push(issue('required-param-missing', { ...at, paramName: param.name }));
    if (isExpression(value)) expressionIssues(param, value, ctx);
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
      const code = `sink-${kebab(i.code).replace(/^sink-/, '')}`;
      (i.severity === 'error' ? errors : warnings).push({ ...issue(code, { ...at, paramName: '__workflowSink' }), message: sinkIssueMessage(i) });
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

function dataFlow(nodes: WorkflowNode[], lookup: EntryLookup, warnings: EditorIssue[], startMode: Workflow['startMode'] = 'none'): string | null {
  // A start mode other than "none" hands the first step a text (the selection,
  // the clipboard or what the user typed): it needs no source step of its own.
  const started = startMode !== undefined && startMode !== 'none';
  let current: string | null = started ? 'text' : 'void';
  let first = !started;
  nodes.forEach((node, index) => {
    if (!isStep(node)) {
      const n = node as unknown as Record<string, unknown>;
      if (node.nodeType === 'branch') current = null;
      else if (node.nodeType === 'menu') current = n.outputMode === 'void' ? current : null;
      else if (node.nodeType === 'repeat') current = n.outputMode === 'void' ? current : n.outputMode === 'last' ? null : 'json';
      else if (node.nodeType === 'parallel') current = n.outputMode === 'void' ? current : 'json';
      else warnings.push(issue('unsupported-node', { nodeIndex: index, nodePath: String(index) }));
      first = false;
      return;
    }
    const entry = lookup(node.executableId);
    const at = { nodeIndex: index, nodePath: String(index), ...(node.nodeId ? { nodeId: node.nodeId } : {}) };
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
  conditionIssues(workflow.when, {}, errors);
  const normal = normalizeNodes(workflow.nodes);
  const all = flatten(normal);
  if (!all.some((n) => n.kind === 'step')) {
    errors.push(issue('no-step-node'));
    return { errors: dedupe(errors), warnings: dedupe(warnings) };
  }
  for (const n of all) {
    const raw = n.node as unknown as Record<string, unknown>;
    const at = where(n);
    if (n.kind === 'branch') conditionIssues(raw.condition as ConditionRecord, at, errors);
    if (n.kind === 'step') conditionIssues((n.node as StepNode).when, at, errors);
    if (n.kind === 'repeat' || (n.kind === 'invalid' && n.invalidType === 'repeat')) {
      if (!isExpression(raw.source) || !isValidExpression(raw.source)) errors.push(issue('control-repeat-source-invalid', at));
      else if (raw.source.expressionType === 'literal' && !Array.isArray(raw.source.value)) errors.push(issue('control-repeat-source-type', at));
    }
    for (const [type, key, idKey] of [
      ['menu', 'options', 'optionId'],
      ['parallel', 'branches', 'branchId'],
    ] as const) {
      if (raw.nodeType !== type) continue;
      const arms = Array.isArray(raw[key]) ? (raw[key] as Array<Record<string, unknown>>) : [];
      const prefix = type === 'menu' ? 'control-menu-option' : 'control-parallel-branch';
      if (!arms.length) errors.push(issue(type === 'menu' ? 'control-menu-options-empty' : 'control-parallel-branches-empty', at));
      const ids = new Set<string>();
      for (const arm of arms) {
        const id = typeof arm?.[idKey] === 'string' ? (arm[idKey] as string).trim() : '';
        if (!id || typeof arm.label !== 'string' || !arm.label.trim()) errors.push(issue(`${prefix}-invalid`, at));
        else if (ids.has(id)) errors.push(issue(`${prefix}-duplicate`, at));
        ids.add(id);
      }
    }
  }
  for (const error of analyzeScope(normal)) {
    if (error.code === 'workflow.error.unsupportedControlFlow') continue;
    const code = error.sourceKind === 'named-variable' ? VARIABLE_SCOPE_CODES[error.code] : SCOPE_CODES[error.code];
    const node = all.find((x) => x.runtimeId === error.nodeId);
    if (code) errors.push(issue(code, { ...(node ? where(node) : { nodeId: error.nodeId }), paramName: error.paramPath }));
  }
  for (const n of all) {
    if (n.kind !== 'step') continue;
    const step = n.node as StepNode;
    stepIssues(step, lookup(step.executableId), { workflow, lookup, at: where(n), errors, warnings });
  }
  const finalOutput = dataFlow(workflow.nodes, lookup, warnings, workflow.startMode);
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
