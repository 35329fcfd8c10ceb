// Pure edits the workflow editor makes to steps, node lists and condition records.
import type { CatalogEntry } from '../../executables/types';
import { isStep, type ConditionRecord, type StepNode, type WorkflowNode } from '../types';

/** Sets a parameter; null, absent and empty text remove it, and a step without parameters has no `params`. */
export function withParam(step: StepNode, name: string, value: unknown): StepNode {
  const params = { ...(step.params ?? {}) };
  if (value === null || value === undefined || value === '') delete params[name];
  else params[name] = value;
  const { params: _old, ...rest } = step;
  return Object.keys(params).length ? { ...rest, params } : rest;
}

/** Replaces a step's executable, keeping the parameters the new one also declares. */
export function replaceExecutable(step: StepNode, entry: CatalogEntry): StepNode {
  const names = new Set((entry.paramsSchema ?? []).map((p) => p.name));
  const kept = Object.fromEntries(Object.entries(step.params ?? {}).filter(([name]) => names.has(name)));
  const { params: _old, ...rest } = step;
  return { ...rest, executableId: entry.id, ...(Object.keys(kept).length ? { params: kept } : {}) };
}

/** The list with the node at `from` moved to `to`. */
export function moveNode<T>(nodes: T[], from: number, to: number): T[] {
  if (to < 0 || to >= nodes.length) return nodes;
  const next = [...nodes];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

/** The required parameters' defaults for a new step. */
export function defaultParams(entry: CatalogEntry): { params?: Record<string, unknown> } {
  const params = Object.fromEntries((entry.paramsSchema ?? []).filter((p) => p.required && p.default !== undefined).map((p) => [p.name, p.default]));
  return Object.keys(params).length ? { params } : {};
}

/** The output kind before position `index` of a list: null at the start, `any` after a control node. */
export function outputBefore(nodes: WorkflowNode[], index: number, lookup: (id: string) => CatalogEntry | undefined): string | null {
  const last = nodes[index - 1];
  if (!last) return null;
  if (!isStep(last)) return 'any';
  const output = lookup(last.executableId)?.output;
  return output && output !== 'unknown' ? output : 'any';
}

const isBlank = (value: unknown): boolean =>
  value === undefined ||
  value === null ||
  value === '' ||
  (Array.isArray(value) && value.length === 0) ||
  (typeof value === 'object' && !Array.isArray(value) && Object.values(value as object).every(isBlank));

/** Sets one field of a condition record; an empty value removes the field. */
export function withConditionField<K extends keyof ConditionRecord>(record: ConditionRecord | undefined, field: K, value: ConditionRecord[K] | undefined): ConditionRecord {
  const next: ConditionRecord = { ...(record ?? {}) };
  if (isBlank(value)) delete next[field];
  else next[field] = value;
  return next;
}

/** A condition record, or absent when it holds nothing. */
export const conditionOrNone = (record: ConditionRecord): ConditionRecord | undefined => (Object.keys(record).length ? record : undefined);
