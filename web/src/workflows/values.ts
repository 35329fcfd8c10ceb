// Workflow values: the carry between steps, step outputs, variables and
// prompt answers, with their summaries for traces and previews.

export type WorkflowValueType =
  | 'text'
  | 'image'
  | 'json'
  | 'void'
  | 'translation-result'
  | 'ocr-result'
  | 'language-detection-result'
  | 'rich-text'
  | 'language-code'
  | 'number'
  | 'boolean'
  | 'date'
  | 'file'
  | 'list'
  | 'dictionary';

export const WORKFLOW_VALUE_TYPES: readonly string[] = [
  'text',
  'image',
  'json',
  'void',
  'translation-result',
  'ocr-result',
  'language-detection-result',
  'rich-text',
  'language-code',
  'number',
  'boolean',
  'date',
  'file',
  'list',
  'dictionary',
];

export type Shape = 'empty' | 'string' | 'image' | 'list' | 'object' | 'scalar';

export interface WorkflowValue {
  valueType: string;
  shape: Shape;
  value: unknown;
  metadata?: Record<string, unknown>;
}

export const SUMMARY_VALUE_LIMIT = 32 * 1024;

export interface ValueSummary {
  valueType: string;
  shape: Shape;
  sizeBytes: number;
  preview: string;
  value?: unknown;
  truncated: boolean;
}

function shapeOf(valueType: string, value: unknown): Shape {
  if (valueType === 'void') return 'empty';
  if (valueType === 'image') return 'image';
  if (typeof value === 'string' && ['text', 'rich-text', 'language-code'].includes(valueType)) return 'string';
  if (Array.isArray(value)) return 'list';
  if (value && typeof value === 'object') return 'object';
  if (typeof value === 'string') return 'string';
  return 'scalar';
}

export function makeValue(valueType: string, value: unknown, metadata?: Record<string, unknown>): WorkflowValue {
  return { valueType, shape: shapeOf(valueType, value), value, ...(metadata ? { metadata } : {}) };
}

export const voidValue = (metadata?: Record<string, unknown>): WorkflowValue => makeValue('void', null, metadata);
export const textValue = (text: string, metadata?: Record<string, unknown>): WorkflowValue => makeValue('text', text, metadata);
export const jsonValue = (value: unknown, metadata?: Record<string, unknown>): WorkflowValue => makeValue('json', value, metadata);

export function isWorkflowValue(value: unknown): value is WorkflowValue {
  return !!value && typeof value === 'object' && typeof (value as WorkflowValue).valueType === 'string' && 'value' in (value as object);
}

/** The executable I/O kind of a value type: rich text and language codes count as text, the extended types as json. */
export function ioKindOf(valueType: string): string {
  if (valueType === 'rich-text' || valueType === 'language-code') return 'text';
  if (['number', 'boolean', 'date', 'file', 'list', 'dictionary'].includes(valueType)) return 'json';
  return valueType;
}

/** The text a value offers a step: a translation result's source text, a text value's string, else empty. */
export function textOfValue(value: WorkflowValue | null | undefined): string {
  if (!value) return '';
  if (value.valueType === 'translation-result') {
    const source = (value.value as Record<string, unknown> | null)?.sourceText;
    return typeof source === 'string' ? source : '';
  }
  return ioKindOf(value.valueType) === 'text' && typeof value.value === 'string' ? value.value : '';
}

function serialise(value: WorkflowValue): string | null {
  if (value.valueType === 'void') return '';
  if (typeof value.value === 'string' && value.shape === 'string') return value.value;
  try {
    return JSON.stringify(value.value) ?? 'null';
  } catch {
    return null;
  }
}

export function compactPreview(text: string, limit: number): string {
  const collapsed = text.replace(/\s+/g, ' ').trim();
  return collapsed.length > limit ? `${collapsed.slice(0, limit)}...` : collapsed;
}

const encoder = new TextEncoder();

export function summarizeValue(value: WorkflowValue | null | undefined): ValueSummary {
  const v = value ?? voidValue();
  const serial = serialise(v);
  const sizeBytes = serial === null ? 0 : encoder.encode(serial).length;
  const keep = serial !== null && sizeBytes <= SUMMARY_VALUE_LIMIT;
  return {
    valueType: v.valueType,
    shape: v.shape,
    sizeBytes,
    preview: compactPreview(serial ?? '', 240),
    ...(keep ? { value: v.value } : {}),
    truncated: !keep,
  };
}

/** The prompt's summary form: "text length N", number, "boolean true", void, "list length N", object. */
export function shortSummary(valueType: string, value: unknown): string {
  if (['text', 'rich-text', 'language-code'].includes(valueType)) return `text length ${typeof value === 'string' ? value.length : 0}`;
  if (valueType === 'number') return 'number';
  if (valueType === 'boolean') return `boolean ${value === true}`;
  if (valueType === 'void') return 'void';
  if (Array.isArray(value)) return `list length ${value.length}`;
  if (value && typeof value === 'object') return 'object';
  return valueType;
}

/** A plain JSON value as a workflow value: strings as text, everything else as json. */
export function valueFromPlain(item: unknown, metadata?: Record<string, unknown>): WorkflowValue {
  return typeof item === 'string' ? textValue(item, metadata) : jsonValue(item, metadata);
}
