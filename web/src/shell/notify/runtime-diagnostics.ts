// Diagnostics that travel with an error: where it came from (extension,
// source, stage), what the service answered (status, code) and why.
import { buildErrorCopyPayload, type ErrorCopyPayload } from './copy-payload';
import { redactSensitiveText } from './redact';

export interface RuntimeDiagnostics {
  extensionId?: string;
  source?: string;
  stage?: string;
  status?: number | string;
  code?: string;
  commandId?: string;
  cause?: string;
}

type Field = keyof RuntimeDiagnostics;

export const RUNTIME_DIAGNOSTIC_FIELDS: readonly Field[] = [
  'extensionId',
  'source',
  'stage',
  'status',
  'code',
  'commandId',
  'cause',
];

export const RUNTIME_DIAGNOSTIC_LABELS: Record<Field, string> = {
  extensionId: 'Extension',
  source: 'Source',
  stage: 'Stage',
  status: 'Status',
  code: 'Code',
  commandId: 'Command',
  cause: 'Cause',
};

const MAX_VALUE_LENGTH = 500;

function asRecord(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : null;
}

/** Texts, numbers and booleans only; trimmed, redacted, cut to 500 characters. */
export function cleanDiagnosticValue(value: unknown): string | undefined {
  if (typeof value !== 'string' && typeof value !== 'number' && typeof value !== 'boolean') return undefined;
  const text = redactSensitiveText(String(value).trim());
  if (!text) return undefined;
  return text.length > MAX_VALUE_LENGTH ? `${text.slice(0, MAX_VALUE_LENGTH)}...` : text;
}

function cleanStatus(value: unknown): number | string | undefined {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  const text = cleanDiagnosticValue(value);
  if (text === undefined) return undefined;
  return /^-?\d+$/.test(text) ? Number.parseInt(text, 10) : text;
}

function compact(diagnostics: RuntimeDiagnostics): RuntimeDiagnostics | undefined {
  const result: RuntimeDiagnostics = {};
  for (const field of RUNTIME_DIAGNOSTIC_FIELDS) {
    const value = diagnostics[field];
    if (value !== undefined && value !== '') (result as Record<string, unknown>)[field] = value;
  }
  return Object.keys(result).length > 0 ? result : undefined;
}

function cleanDiagnostics(value: unknown): RuntimeDiagnostics | undefined {
  const record = asRecord(value);
  if (!record) return undefined;
  const cleaned: RuntimeDiagnostics = {};
  for (const field of RUNTIME_DIAGNOSTIC_FIELDS) {
    const fieldValue = field === 'status' ? cleanStatus(record[field]) : cleanDiagnosticValue(record[field]);
    if (fieldValue !== undefined) (cleaned as Record<string, unknown>)[field] = fieldValue;
  }
  return compact(cleaned);
}

/** The cleaned diagnostics attached to an error, if any. */
export function readRuntimeDiagnostics(error: unknown): RuntimeDiagnostics | undefined {
  const record = asRecord(error);
  if (!record) return undefined;
  return (
    cleanDiagnostics(record.diagnostics) ?? cleanDiagnostics(record.runtimeDiagnostics) ?? cleanDiagnostics(record.diagnostic)
  );
}

function firstPresent(...values: unknown[]): unknown {
  return values.find((value) => cleanDiagnosticValue(value) !== undefined);
}

function statusFromMessage(message: unknown): number | undefined {
  if (typeof message !== 'string') return undefined;
  const match = /HTTP\D{0,20}?(\d{3})(?!\d)/i.exec(message);
  return match ? Number.parseInt(match[1], 10) : undefined;
}

/** Diagnostics from what is attached to an error, the error itself, its raw part and defaults. */
export function deriveRuntimeDiagnostics(error: unknown, defaults: RuntimeDiagnostics = {}): RuntimeDiagnostics | undefined {
  const attached = readRuntimeDiagnostics(error) ?? {};
  const own = asRecord(error) ?? {};
  const raw = asRecord(own.raw) ?? {};
  const message = error instanceof Error ? error.message : own.message;

  const extensionId = firstPresent(attached.extensionId, own.extensionId, defaults.extensionId);
  const source = firstPresent(
    attached.source,
    own.source,
    extensionId !== undefined ? 'extension-runtime' : undefined,
    defaults.source,
  );
  const stage = firstPresent(attached.stage, own.stage, own.timing, defaults.stage);
  const status = firstPresent(
    attached.status,
    own.status,
    raw.status,
    raw.statusCode,
    statusFromMessage(message),
    defaults.status,
  );
  const code = firstPresent(own.code, raw.code, attached.code, defaults.code);
  const commandId = firstPresent(own.commandId, attached.commandId, defaults.commandId);
  const derivedSomething = [extensionId, stage, status, code].some((value) => value !== undefined);
  const cause = firstPresent(attached.cause, derivedSomething ? undefined : firstPresent(own.cause, message), defaults.cause);

  return compact({
    extensionId: cleanDiagnosticValue(extensionId),
    source: cleanDiagnosticValue(source),
    stage: cleanDiagnosticValue(stage),
    status: cleanStatus(status),
    code: cleanDiagnosticValue(code),
    commandId: cleanDiagnosticValue(commandId),
    cause: cleanDiagnosticValue(cause),
  });
}

export function attachRuntimeDiagnostics<E>(error: E, diagnostics: RuntimeDiagnostics | undefined): E {
  const record = asRecord(error);
  if (record && diagnostics && Object.keys(diagnostics).length > 0) record.diagnostics = diagnostics;
  return error;
}

/** "{Label}: {value}" per present field, skipping values equal to one to omit. */
export function formatRuntimeDiagnostics(
  diagnostics: RuntimeDiagnostics | undefined,
  omit: readonly unknown[] = [],
): string | undefined {
  if (!diagnostics) return undefined;
  const omitted = new Set(
    omit.filter((value) => value !== undefined && value !== null).map((value) => redactSensitiveText(String(value).trim())),
  );
  const lines: string[] = [];
  for (const field of RUNTIME_DIAGNOSTIC_FIELDS) {
    const value = diagnostics[field];
    if (value === undefined || value === '') continue;
    const text = redactSensitiveText(String(value).trim());
    if (omitted.has(text)) continue;
    lines.push(`${RUNTIME_DIAGNOSTIC_LABELS[field]}: ${text}`);
  }
  return lines.length > 0 ? lines.join('\n') : undefined;
}

export interface ErrorCopy extends ErrorCopyPayload {
  details?: string;
}

export function buildErrorCopy(input: {
  message: string;
  detailsText?: string | null;
  diagnostics?: RuntimeDiagnostics;
  omit?: readonly unknown[];
}): ErrorCopy {
  const parts: string[] = [];
  const details = input.detailsText ? redactSensitiveText(input.detailsText).trim() : '';
  if (details) parts.push(details);
  const formatted = formatRuntimeDiagnostics(input.diagnostics, input.omit);
  if (formatted && !parts.includes(formatted)) parts.push(formatted);
  const joined = parts.length > 0 ? parts.join('\n') : undefined;
  return { ...buildErrorCopyPayload({ message: input.message, details: joined }), details: joined };
}
