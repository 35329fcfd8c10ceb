// The target-field mappings of a sink step as rows the editor changes one
// field at a time. Edits touch only what the user changed: the rest of a
// stored row (and of the reserved parameter) comes back as it was.
import type { SinkField } from '../../executables/types';
import { checkSinkMappings, type Issue } from '../dataNodes';
import type { StepNode } from '../types';
import { withParam } from './editing';

export const SINK_PARAM = '__workflowSink';

export type MappingSource = 'path' | 'template' | 'constant';
export type SinkRow = Record<string, unknown>;

export interface SinkRows {
  /** The stored rows; an entry that is not an object stays as it is (shown, not edited). */
  rows: unknown[];
  /** The stored parameter is not an object with a `targetMappings` list (absent counts too). */
  invalid: boolean;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function readSinkRows(step: StepNode): SinkRows {
  const reserved = step.params?.[SINK_PARAM];
  const mappings = isRecord(reserved) ? reserved.targetMappings : undefined;
  return Array.isArray(mappings) ? { rows: mappings, invalid: false } : { rows: [], invalid: true };
}

/** The step with `rows` as its mappings, keeping the other properties of the stored parameter. */
export function withSinkRows(step: StepNode, rows: unknown[]): StepNode {
  const reserved = step.params?.[SINK_PARAM];
  return withParam(step, SINK_PARAM, { ...(isRecord(reserved) ? reserved : {}), targetMappings: rows });
}

export const rowSource = (row: SinkRow): MappingSource => (row.source === 'template' || row.source === 'constant' ? row.source : 'path');

/** Changes fields of row `index`; a field patched to `undefined` is removed. */
export function patchRow(step: StepNode, index: number, patch: SinkRow): StepNode {
  const { rows } = readSinkRows(step);
  const row = rows[index];
  if (!isRecord(row)) return step;
  const next: SinkRow = { ...row, ...patch };
  for (const [key, value] of Object.entries(patch)) if (value === undefined) delete next[key];
  return withSinkRows(
    step,
    rows.map((r, i) => (i === index ? next : r)),
  );
}

export function removeRow(step: StepNode, index: number): StepNode {
  return withSinkRows(
    step,
    readSinkRows(step).rows.filter((_, i) => i !== index),
  );
}

const SIMPLE_KEY = /^[A-Za-z_$][A-Za-z0-9_$]*$/;

/**
 * The JSONPath that reads `key` from the carry: `$.key` for a simple key,
 * else a quoted name with the quote and the backslash escaped (line feed and
 * tab as `\n` and `\t`, which the path reader turns back).
 */
export function pathForKey(key: string): string {
  if (SIMPLE_KEY.test(key)) return `$.${key}`;
  const quoted = key.replace(/[\\"\n\t]/g, (c) => ({ '\\': '\\\\', '"': '\\"', '\n': '\\n', '\t': '\\t' })[c]!);
  return `$["${quoted}"]`;
}

/** A new `path` row reading the field's own key, escaping on. */
export function pathRow(key: string): SinkRow {
  return { targetKey: key, source: 'path', path: key ? pathForKey(key) : '', htmlEscape: true };
}

/**
 * The patch that points a row at another target field; a path still empty or
 * still reading the old field's own key follows the new key.
 */
export function targetKeyPatch(row: SinkRow, key: string): SinkRow {
  const path = typeof row.path === 'string' ? row.path : '';
  const old = typeof row.targetKey === 'string' ? row.targetKey : '';
  const follows = !path.trim() || (old !== '' && path === pathForKey(old));
  return follows && key ? { targetKey: key, path: pathForKey(key) } : { targetKey: key };
}

const rowKeyOf = (row: unknown) => (isRecord(row) && typeof row.targetKey === 'string' ? row.targetKey : '');

/** Adds a row for the first declared field that no row maps yet (a blank one when all are mapped). */
export function addRow(step: StepNode, fields: SinkField[]): StepNode {
  const { rows } = readSinkRows(step);
  const free = fields.find((f) => !rows.some((r) => rowKeyOf(r) === f.key));
  return withSinkRows(step, [...rows, pathRow(free?.key ?? '')]);
}

/** One `path` row, escaping on, for every required target field without a default that no row maps yet. */
export function withRequiredFieldRows(step: StepNode, fields: SinkField[]): StepNode {
  const { rows } = readSinkRows(step);
  const missing = fields.filter((f) => f.required && f.defaultValue === undefined && !rows.some((r) => rowKeyOf(r) === f.key));
  return withSinkRows(step, [...rows, ...missing.map((f) => pathRow(f.key))]);
}

/** What a constant holds, as the editor offers it; `missing` for no constant or one that is not a scalar. */
export type ConstantKind = 'text' | 'number' | 'true' | 'false' | 'null' | 'missing';

export function constantKind(value: unknown): ConstantKind {
  if (value === null) return 'null';
  if (typeof value === 'string') return 'text';
  if (typeof value === 'number') return 'number';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  return 'missing';
}

/** The constant after the user picks another kind, carrying over what can be carried. */
export function constantOfKind(kind: ConstantKind, previous: unknown): unknown {
  switch (kind) {
    case 'text':
      return previous === undefined || previous === null || typeof previous === 'object' ? '' : String(previous);
    case 'number': {
      const n = typeof previous === 'number' ? previous : Number(previous);
      return typeof previous !== 'boolean' && Number.isFinite(n) ? n : 0;
    }
    case 'true':
      return true;
    case 'false':
      return false;
    case 'null':
      return null;
    case 'missing':
      return undefined;
  }
}

/** A join as typed: `\n`, `\t` and `\\` stand for a line feed, a tab and a backslash. */
export function joinToText(join: string): string {
  return join.replace(/[\\\n\t]/g, (c) => ({ '\\': '\\\\', '\n': '\\n', '\t': '\\t' })[c]!);
}

export function textToJoin(text: string): string {
  return text.replace(/\\([\\nt])/g, (_m, c: string) => ({ '\\': '\\', n: '\n', t: '\t' })[c]!);
}

export interface SinkIssues {
  /** Issues that belong to no row: no fields declared, the stored value unusable, a required field unmapped. */
  general: Issue[];
  /** The issues of each row, by index. */
  rows: Issue[][];
}

const GENERAL_CODES = ['missingTargetFields', 'invalidTargetMappings', 'requiredFieldMissing'];

/**
 * The checker's issues placed on their rows: each row checked alone for its
 * own faults, plus a repeated key on every row after the first that uses it.
 */
export function sinkIssuesByRow(step: StepNode, sink: Parameters<typeof checkSinkMappings>[0]): SinkIssues {
  const reserved = step.params?.[SINK_PARAM];
  const general = checkSinkMappings(sink, reserved).filter((i) => GENERAL_CODES.includes(i.code));
  const { rows, invalid } = readSinkRows(step);
  if (invalid || general.some((i) => i.code === 'missingTargetFields')) return { general, rows: rows.map(() => []) };
  const seen = new Set<string>();
  const perRow = rows.map((row) => {
    const own = checkSinkMappings(sink, { targetMappings: [row] }).filter((i) => !GENERAL_CODES.includes(i.code));
    const key = rowKeyOf(row);
    if (key.trim() && seen.has(key)) own.push({ severity: 'error', code: 'duplicateTargetKey', key });
    seen.add(key);
    return own;
  });
  return { general, rows: perRow };
}
