// The built-in data nodes (JSON build, JSON extract, text render, debug
// preview) and the sink mappings that share their row rules.
import { checkJsonPath, queryJsonPathOrThrow } from './jsonPath';
import { escapeHtml, invalidTemplatePath, matchText, renderTemplate } from './templates';
import { isWorkflowValue, jsonValue, summarizeValue, textValue, type WorkflowValue } from './values';

export interface Issue {
  severity: 'error' | 'warning';
  code: string;
  key?: string;
  detail?: string;
}

export interface MappingRow {
  key?: unknown;
  targetKey?: unknown;
  source?: unknown;
  path?: unknown;
  template?: unknown;
  constant?: unknown;
  fallback?: unknown;
  join?: unknown;
  htmlEscape?: unknown;
  omitIfEmpty?: unknown;
}

const str = (v: unknown) => (typeof v === 'string' ? v : undefined);
const isScalar = (v: unknown) => v === null || ['string', 'number', 'boolean'].includes(typeof v);

function carryOf(carry: unknown): WorkflowValue | null {
  return isWorkflowValue(carry) ? carry : null;
}

/** Template data of a text or json carry. */
function templateData(carry: WorkflowValue, listAsItems: boolean): unknown {
  if (carry.valueType === 'text') return { text: carry.value };
  const v = carry.value;
  if (Array.isArray(v)) return listAsItems ? { items: v } : v;
  if (v && typeof v === 'object') return v;
  return { value: v };
}

interface RowCodes {
  emptyKey: string;
  duplicateKey: string;
  pathRequired: string;
  invalidPath: string;
  templateRequired: string;
  invalidTemplatePath: string;
  constantMissing: string;
}

const BUILD_CODES: RowCodes = {
  emptyKey: 'workflow.jsonBuild.emptyKey',
  duplicateKey: 'workflow.jsonBuild.duplicateKey',
  pathRequired: 'workflow.jsonBuild.pathRequired',
  invalidPath: 'workflow.jsonBuild.invalidPath',
  templateRequired: 'workflow.jsonBuild.templateRequired',
  invalidTemplatePath: 'workflow.jsonBuild.invalidTemplatePath',
  constantMissing: 'workflow.jsonBuild.constantMissing',
};

const rowKey = (row: MappingRow) => str(row.key) ?? str(row.targetKey) ?? '';
const sourceOf = (row: MappingRow) => (row.source === 'template' || row.source === 'constant' ? row.source : 'path');

/** Row checks shared by JSON build and sink mappings. */
export function checkRows(rows: MappingRow[], codes: RowCodes): Issue[] {
  const issues: Issue[] = [];
  const seen = new Set<string>();
  for (const row of rows) {
    const key = rowKey(row);
    if (!key.trim()) {
      issues.push({ severity: 'error', code: codes.emptyKey, key, detail: 'key' });
      continue;
    }
    if (seen.has(key)) issues.push({ severity: 'error', code: codes.duplicateKey, key, detail: 'key' });
    seen.add(key);
    const source = sourceOf(row);
    if (source === 'path') {
      const path = str(row.path) ?? '';
      if (!path.trim()) issues.push({ severity: 'error', code: codes.pathRequired, key, detail: 'path' });
      else if (!checkJsonPath(path).ok) issues.push({ severity: 'error', code: codes.invalidPath, key, detail: path });
    } else if (source === 'template') {
      const template = str(row.template) ?? '';
      const bad = template.trim() ? invalidTemplatePath(template) : null;
      if (!template.trim()) issues.push({ severity: 'error', code: codes.templateRequired, key, detail: 'template' });
      else if (bad !== null) issues.push({ severity: 'error', code: codes.invalidTemplatePath, key, detail: bad });
    } else if (!isScalar(row.constant) || row.constant === undefined) {
      issues.push({ severity: 'warning', code: codes.constantMissing, key, detail: 'constant' });
    }
  }
  return dedupe(issues);
}

function dedupe(issues: Issue[]): Issue[] {
  const seen = new Set<string>();
  return issues.filter((i) => {
    const k = JSON.stringify(i);
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

const issueText = (i: Issue) => [i.code, i.key ?? '', i.detail ?? ''].join(':');
const isEmpty = (v: unknown) => v === undefined || v === null || v === '' || (Array.isArray(v) && v.length === 0);

/** The value of one valid row over the data; `undefined` when nothing matched. */
function rowValue(row: MappingRow, data: unknown, escapeDefault: boolean, objectJoinCode: string): unknown {
  const escape = row.htmlEscape === undefined ? escapeDefault : row.htmlEscape === true;
  const source = sourceOf(row);
  if (source === 'constant') return isScalar(row.constant) ? row.constant : undefined;
  if (source === 'template') {
    return renderTemplate(data, {
      template: str(row.template) ?? '',
      join: str(row.join) ?? '\n',
      fallback: '',
      missingBehavior: 'empty',
      htmlEscape: escape,
    });
  }
  const path = str(row.path) ?? '';
  const matches = queryJsonPathOrThrow(data, path);
  if (matches.length === 0) return undefined;
  const join = str(row.join);
  if (join !== undefined) {
    const texts = matches.map((m) => {
      const t = matchText(m, join);
      if (t === null) throw new Error(`${objectJoinCode}:${rowKey(row)}:${path}`);
      return t;
    });
    const joined = texts.join(join);
    return escape ? escapeHtml(joined) : joined;
  }
  const value = matches.length === 1 ? matches[0] : matches;
  return escape && typeof value === 'string' ? escapeHtml(value) : value;
}

function finalValue(row: MappingRow, value: unknown, escapeDefault: boolean): { value?: unknown; omitted?: boolean; fallbackUsed?: boolean } {
  if (!isEmpty(value)) return { value };
  if (row.omitIfEmpty === true) return { omitted: true };
  const escape = row.htmlEscape === undefined ? escapeDefault : row.htmlEscape === true;
  const fallback = str(row.fallback);
  if (fallback !== undefined) return { value: escape ? escapeHtml(fallback) : fallback, fallbackUsed: true };
  return { value: '', fallbackUsed: true };
}

export interface JsonBuildPreview {
  normalizedInput: unknown;
  output: WorkflowValue | null;
  issues: Issue[];
}

/** JSON build over a carry, with its issues; errors stop before any output. */
export function buildJson(carryInput: unknown, params: Record<string, unknown>): JsonBuildPreview {
  const carry = carryOf(carryInput);
  if (!carry) throw new Error('workflow.error.jsonBuildInputType:none');
  if (carry.valueType !== 'text' && carry.valueType !== 'json') throw new Error(`workflow.error.jsonBuildInputType:${carry.valueType}`);
  const data = templateData(carry, true);
  const rows = (Array.isArray(params.mappings) ? params.mappings : []) as MappingRow[];
  const issues = checkRows(rows, BUILD_CODES);
  if (rows.length === 0) issues.push({ severity: 'warning', code: 'workflow.jsonBuild.emptyMappings' });
  const firstError = issues.find((i) => i.severity === 'error');
  if (firstError) return { normalizedInput: data, output: null, issues };
  const out: Record<string, unknown> = {};
  for (const row of rows) {
    const result = finalValue(row, rowValue(row, data, false, 'workflow.error.jsonBuildObjectJoin'), false);
    if (!result.omitted) out[rowKey(row)] = result.value;
  }
  if (Object.keys(out).length === 0) issues.push({ severity: 'warning', code: 'workflow.jsonBuild.emptyOutput' });
  return { normalizedInput: data, output: jsonValue(out), issues };
}

export function runJsonBuild(carry: unknown, params: Record<string, unknown>): WorkflowValue {
  const preview = buildJson(carry, params);
  const error = preview.issues.find((i) => i.severity === 'error');
  if (error) throw new Error(issueText(error));
  return preview.output!;
}

const EXTRACT_MODES = ['first-text', 'all-text', 'first-json', 'all-json'];

export function runJsonExtract(carryInput: unknown, params: Record<string, unknown>): WorkflowValue {
  const carry = carryOf(carryInput);
  if (!carry || carry.valueType !== 'json') throw new Error(`workflow.error.jsonExtractInputType:${carry?.valueType ?? 'none'}`);
  const path = str(params.path) ?? '';
  if (!path.trim()) throw new Error('workflow.error.jsonExtractPathRequired');
  const mode = EXTRACT_MODES.includes(params.outputMode as string) ? (params.outputMode as string) : 'first-text';
  const join = str(params.join) ?? '\n';
  const matches = queryJsonPathOrThrow(carry.value, path);
  const asJson = mode.endsWith('json');
  if (matches.length === 0) {
    if (params.emptyBehavior === 'fail') throw new Error(`workflow.error.jsonExtractEmpty:${path}`);
    if (params.emptyBehavior === 'fallback') {
      const fallback = str(params.fallback) ?? '';
      return asJson ? jsonValue(fallback) : textValue(fallback);
    }
    return mode === 'first-json' ? jsonValue(null) : mode === 'all-json' ? jsonValue([]) : textValue('');
  }
  const toText = (m: unknown) => {
    const t = matchText(m, join);
    if (t === null) throw new Error(`workflow.error.jsonExtractObjectToText:${path}`);
    return t;
  };
  if (mode === 'first-text') return textValue(toText(matches[0]));
  if (mode === 'all-text') return textValue(matches.map(toText).join(join));
  return mode === 'first-json' ? jsonValue(matches[0]) : jsonValue(matches);
}

/** The output kind of JSON extract for its parameters. */
export function jsonExtractOutputKind(params: Record<string, unknown> | undefined): 'json' | 'text' {
  return typeof params?.outputMode === 'string' && params.outputMode.endsWith('json') ? 'json' : 'text';
}

export function runTextRender(carryInput: unknown, params: Record<string, unknown>): WorkflowValue {
  const carry = carryOf(carryInput);
  if (!carry || (carry.valueType !== 'text' && carry.valueType !== 'json')) {
    throw new Error(`workflow.error.textRenderInputType:${carry?.valueType ?? 'none'}`);
  }
  const template = str(params.template);
  if (!template) throw new Error('workflow.error.textRenderTemplateRequired');
  const htmlEscape = params.htmlEscape !== false;
  const outputFormat = ['markdown', 'html'].includes(params.outputFormat as string) ? (params.outputFormat as string) : 'plain';
  const data = carry.valueType === 'text' ? { text: carry.value } : carry.value;
  const missing = ['fallback', 'fail'].includes(params.missingBehavior as string) ? (params.missingBehavior as 'fallback' | 'fail') : 'empty';
  const text = renderTemplate(data, { template, join: str(params.join) ?? '\n', fallback: str(params.fallback) ?? '', missingBehavior: missing, htmlEscape });
  return textValue(text, { sourceExecutableId: 'app:workflow/text-render', outputFormat, htmlEscape });
}

/** Logs the carry's type, shape and size (never its text) and passes it on. */
export function debugPreview(carryInput: unknown, contextText: string): WorkflowValue {
  const carry = carryOf(carryInput) ?? textValue(contextText);
  const { valueType, shape, sizeBytes, truncated } = summarizeValue(carry);
  console.info('[workflow.debug-preview]', JSON.stringify({ valueType, shape, sizeBytes, truncated }));
  return carry;
}

// ---- Sink mappings -------------------------------------------------------

export interface SinkDeclarationLike {
  kind?: unknown;
  targetFields?: Array<{ key: string; label?: string; required?: boolean; valueType?: string; allowHtml?: boolean; defaultValue?: unknown }>;
  allowExtraFields?: boolean;
}

const SINK_CODES: RowCodes = {
  emptyKey: 'unknownTargetKey',
  duplicateKey: 'duplicateTargetKey',
  pathRequired: 'invalidPath',
  invalidPath: 'invalidPath',
  templateRequired: 'invalidTemplatePath',
  invalidTemplatePath: 'invalidTemplatePath',
  constantMissing: 'constantMissing',
};

/** Editor checks of a sink step's mappings (codes without their prefix). */
export function checkSinkMappings(sink: SinkDeclarationLike | undefined, reserved: unknown): Issue[] {
  const fields = sink?.targetFields ?? [];
  if (!sink || fields.length === 0) return [{ severity: 'error', code: 'missingTargetFields' }];
  const mappings = (reserved as Record<string, unknown> | undefined)?.targetMappings;
  if (!reserved || typeof reserved !== 'object' || !Array.isArray(mappings)) return [{ severity: 'error', code: 'invalidTargetMappings' }];
  const rows = mappings as MappingRow[];
  const issues = checkRows(rows.map((r) => ({ ...r, key: r.targetKey })), SINK_CODES);
  for (const row of rows) {
    const key = str(row.targetKey) ?? '';
    const field = fields.find((f) => f.key === key);
    if (key.trim() && !field && !sink.allowExtraFields) issues.push({ severity: 'error', code: 'unknownTargetKey', key });
    if (field && row.htmlEscape === false && !field.allowHtml) issues.push({ severity: 'error', code: 'htmlNotAllowed', key });
  }
  for (const field of fields) {
    if (field.required && field.defaultValue === undefined && !rows.some((r) => r.targetKey === field.key)) {
      issues.push({ severity: 'error', code: 'requiredFieldMissing', key: field.key });
    }
  }
  return dedupe(issues);
}

/** The interface-text key of a sink issue (`workflow.validation.sink` + its code). */
export const sinkIssueMessage = (issue: Issue) => `workflow.validation.sink${issue.code.charAt(0).toUpperCase()}${issue.code.slice(1)}`;

function fieldValue(valueType: string | undefined, value: unknown): { ok: true; value: unknown } | { ok: false } {
  switch (valueType) {
    case 'json':
      return JSON.stringify(value, (_k, v) => (typeof v === 'number' && !Number.isFinite(v) ? undefined : v)) !== undefined ? { ok: true, value } : { ok: false };
    case 'number':
      return typeof value === 'number' && Number.isFinite(value) ? { ok: true, value } : { ok: false };
    case 'boolean':
      return typeof value === 'boolean' ? { ok: true, value } : { ok: false };
    default:
      return isScalar(value) ? { ok: true, value: value === null ? '' : String(value) } : { ok: false };
  }
}

/** The target fields a sink step receives, mapped from the carry. */
export function buildSinkInput(executableId: string, carryInput: unknown, params: Record<string, unknown>, sink: SinkDeclarationLike | undefined) {
  if (sink && sink.kind !== 'target-fields') throw new Error('workflow.sink.unsupportedSinkAction');
  const issue = checkSinkMappings(sink, params.__workflowSink).find((i) => i.severity === 'error');
  if (issue) throw new Error(`workflow.sink.${issue.code}:${issue.key ?? ''}`);
  const carry = carryOf(carryInput);
  if (!carry || (carry.valueType !== 'text' && carry.valueType !== 'json')) throw new Error('workflow.sink.inputTypeUnsupported');
  const data = templateData(carry, true);
  const rows = ((params.__workflowSink as Record<string, unknown>).targetMappings as MappingRow[]) ?? [];
  const fields: Record<string, unknown> = {};
  const fieldMeta: Record<string, Record<string, unknown>> = {};
  const declared = sink!.targetFields ?? [];
  for (const row of rows) {
    const key = str(row.targetKey) ?? '';
    const field = declared.find((f) => f.key === key);
    let raw: unknown;
    try {
      raw = rowValue({ ...row, key }, data, true, 'workflow.sink.valueTypeMismatch');
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      if (message.startsWith('workflow.sink.valueTypeMismatch')) throw new Error(`workflow.sink.valueTypeMismatch:${key}`);
      throw error;
    }
    const result = finalValue(row, raw, true);
    fieldMeta[key] = { targetKey: key, source: sourceOf(row), ...(result.fallbackUsed ? { fallbackUsed: true } : {}), ...(result.omitted ? { omitted: true } : {}) };
    if (result.omitted) continue;
    const typed = fieldValue(field?.valueType, result.value);
    if (!typed.ok) throw new Error(`workflow.sink.valueTypeMismatch:${key}`);
    if (field?.required && isEmpty(typed.value)) throw new Error(`workflow.sink.requiredFieldEmpty:${key}`);
    fields[key] = typed.value;
  }
  for (const field of declared) {
    if (field.key in fields || fieldMeta[field.key]) continue;
    if (field.defaultValue !== undefined) {
      fields[field.key] = field.defaultValue;
      fieldMeta[field.key] = { targetKey: field.key, source: 'default' };
    }
  }
  for (const field of declared) if (field.required && isEmpty(fields[field.key])) throw new Error(`workflow.sink.requiredFieldEmpty:${field.key}`);
  return {
    kind: 'workflow-sink-input',
    capabilityId: executableId,
    fields,
    fieldMeta,
    targetFields: declared.map(({ key, label, required, valueType, allowHtml }) => ({ key, label, required, valueType, allowHtml })),
  };
}

