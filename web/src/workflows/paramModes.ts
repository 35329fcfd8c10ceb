// Which expression modes a step parameter may use, the value type it takes,
// and the references the editor offers for it at a position in the workflow.
import type { CatalogEntry, ParamDescriptor } from '../executables/types';
import { EXPRESSION_VERSION } from './expressions';
import { flatten, normalizeNodes, variableWrites, type NormalNode } from './scope';
import type { StartMode, WorkflowNode } from './types';
import { ioKindOf } from './values';

export type ExpressionMode = 'literal' | 'variable' | 'inline-template' | 'ask-each-time' | 'computed';
export const EXPRESSION_MODES: readonly ExpressionMode[] = ['literal', 'variable', 'inline-template', 'ask-each-time', 'computed'];

/** The modes a parameter allows: secrets literal only, then its policy, then its control type. */
export function allowedModes(param: ParamDescriptor): ExpressionMode[] {
  if (param.secret) return ['literal'];
  const policy = param.expressionPolicy;
  if (Array.isArray(policy)) return EXPRESSION_MODES.filter((m) => policy.includes(m));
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
  if (['input', 'textarea'].includes(param.type)) return [...EXPRESSION_MODES];
  if (['language-ref', 'translation-source-language', 'translation-history-reuse', 'number', 'switch', 'select'].includes(param.type)) {
    return ['literal', 'variable', 'ask-each-time', 'computed'];
  }
  return ['literal'];
}

const REFERENCE_TYPES = ['magic-variable', 'current-input', 'workflow-input', 'named-variable'];

/** The mode of a stored value: plain values and literal records are literal. */
export function modeOf(value: unknown): ExpressionMode | string {
  const type = value && typeof value === 'object' ? (value as Record<string, unknown>).expressionType : undefined;
  if (typeof type !== 'string' || type === 'literal') return 'literal';
  if (REFERENCE_TYPES.includes(type)) return 'variable';
  return type;
}

/** The value type a parameter takes: its declaration, else one by its control type. */
export function paramValueType(param: ParamDescriptor): string {
  if (typeof param.valueType === 'string') return param.valueType;
  if (param.type === 'language-ref') return 'language-code';
  if (param.type === 'number') return 'number';
  if (param.type === 'switch') return 'boolean';
  if (['input', 'textarea', 'select', 'color', 'translation-source-language', 'translation-history-reuse'].includes(param.type)) return 'text';
  return 'json';
}

export interface ReferenceCandidate {
  /** Stable key for pickers. */
  key: string;
  kind: 'workflow-input' | 'current-input' | 'step-output' | 'named-variable';
  /** Interface-text key or plain label. */
  label: string;
  nodeId?: string;
  variableId?: string;
  variableName?: string;
  valueType: string;
  path?: string;
}

/** Whether a candidate of this type can serve a parameter of type `wanted`. */
export function candidateFits(candidateType: string, wanted: string): boolean {
  return candidateType === wanted || candidateType === 'json' || ioKindOf(candidateType) === ioKindOf(wanted);
}

const STRUCTURED_FIELDS: Record<string, Array<{ field: string; path: string; valueType: string }>> = {
  'translation-result': [
    { field: 'text', path: '$.items[0].text', valueType: 'text' },
    { field: 'sourceLang', path: '$.sourceLang', valueType: 'language-code' },
    { field: 'targetLang', path: '$.targetLang', valueType: 'language-code' },
    { field: 'detectedLang', path: '$.detectedLang', valueType: 'language-code' },
  ],
  'ocr-result': [{ field: 'text', path: '$.text', valueType: 'text' }],
  'language-detection-result': [{ field: 'language', path: '$.language', valueType: 'language-code' }],
};

const isPrefix = (prefix: string[], of: string[]) => prefix.length <= of.length && prefix.every((a, i) => of[i] === a);
const DEFAULT_JSON_PATH = '$.lang';

/** Finds the normalised node whose stored node is `node`. */
function consumerOf(all: NormalNode[], node: WorkflowNode): NormalNode | undefined {
  return all.find((n) => n.node === node);
}

/**
 * The references offered for a parameter of type `wanted` of `consumer`: the
 * inputs, every earlier visible step's output with its structured fields, and
 * every visible named variable (latest write wins). Only fitting ones are given.
 */
export function referenceCandidates(
  nodes: WorkflowNode[],
  consumer: WorkflowNode,
  wanted: string,
  startMode: StartMode,
  lookup: (id: string) => CatalogEntry | undefined,
): ReferenceCandidate[] {
  const out: ReferenceCandidate[] = [];
  const jsonPathFor = (type: string) => (type === 'json' && wanted !== 'json' ? DEFAULT_JSON_PATH : undefined);
  if (startMode !== 'none') {
    out.push({ key: 'workflow-input', kind: 'workflow-input', label: 'workflow.expression.workflowInput', valueType: 'text' });
    out.push({ key: 'current-input', kind: 'current-input', label: 'workflow.expression.currentInput', valueType: 'text' });
  }
  const all = flatten(normalizeNodes(nodes));
  const me = consumerOf(all, consumer);
  if (!me) return out.filter((c) => candidateFits(c.valueType, wanted));
  for (const n of all) {
    if (n.kind !== 'step' || n.order >= me.order || !isPrefix(n.arms, me.arms)) continue;
    const executableId = (n.node as { executableId: string }).executableId;
    const output = lookup(executableId)?.output ?? 'any';
    if (output === 'void') continue;
    const type = output === 'any' || output === 'unknown' ? 'json' : output;
    const label = lookup(executableId)?.label ?? executableId;
    out.push({ key: `step:${n.runtimeId}`, kind: 'step-output', label, nodeId: n.runtimeId, valueType: type, path: jsonPathFor(type) });
    for (const f of STRUCTURED_FIELDS[type] ?? []) {
      out.push({ key: `step:${n.runtimeId}:${f.field}`, kind: 'step-output', label: `${label} · ${f.field}`, nodeId: n.runtimeId, valueType: f.valueType, path: f.path });
    }
  }
  const latest = new Map<string, ReturnType<typeof variableWrites>[number]>();
  for (const w of variableWrites(all).sort((a, b) => a.order - b.order)) {
    if (w.order < me.order && isPrefix(w.arms, me.arms)) latest.set(w.variableId, w);
  }
  for (const w of latest.values()) {
    const type = w.valueType ?? 'json';
    out.push({ key: `var:${w.variableId}`, kind: 'named-variable', label: w.name ?? w.variableId, variableId: w.variableId, variableName: w.name, valueType: type, path: jsonPathFor(type) });
  }
  return out.filter((c) => candidateFits(c.valueType, wanted));
}

/** The expression record a picked candidate stands for. */
export function referenceExpression(candidate: ReferenceCandidate, wanted: string, path = candidate.path): Record<string, unknown> {
  const base: Record<string, unknown> = { version: EXPRESSION_VERSION };
  if (candidate.kind === 'step-output') Object.assign(base, { expressionType: 'magic-variable', source: 'step-output', nodeId: candidate.nodeId });
  else if (candidate.kind === 'named-variable') {
    Object.assign(base, { expressionType: 'named-variable', variableId: candidate.variableId }, candidate.variableName ? { name: candidate.variableName } : {});
  } else base.expressionType = candidate.kind;
  if (path?.trim()) base.path = path.trim();
  if (wanted === 'language-code') base.expected = 'language-code';
  return base;
}

/** The candidate key a stored reference points at, or null. */
export function referenceKey(expression: Record<string, unknown>): string | null {
  switch (expression.expressionType) {
    case 'workflow-input':
    case 'current-input':
      return expression.expressionType;
    case 'magic-variable':
      return typeof expression.nodeId === 'string' ? `step:${expression.nodeId}` : null;
    case 'named-variable':
      return typeof expression.variableId === 'string' ? `var:${expression.variableId}` : null;
    default:
      return null;
  }
}

/** The type a stored reference yields when it has no path; null when unknown here. */
export function referenceSourceType(
  nodes: WorkflowNode[],
  expression: Record<string, unknown>,
  startMode: StartMode,
  lookup: (id: string) => CatalogEntry | undefined,
): string | null {
  if (expression.expressionType === 'workflow-input' || expression.expressionType === 'current-input') return startMode === 'none' ? null : 'text';
  const all = flatten(normalizeNodes(nodes));
  if (expression.expressionType === 'magic-variable') {
    const source = all.find((n) => n.kind === 'step' && n.runtimeId === expression.nodeId);
    const output = source ? lookup((source.node as { executableId: string }).executableId)?.output : undefined;
    if (!output || output === 'unknown') return null;
    return output === 'any' ? 'json' : output;
  }
  if (expression.expressionType === 'named-variable') {
    const writes = variableWrites(all).filter((w) => w.variableId === expression.variableId);
    return writes.length ? (writes.sort((a, b) => a.order - b.order).at(-1)!.valueType ?? 'json') : null;
  }
  return null;
}
