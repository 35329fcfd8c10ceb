// What an error's copy button puts on the clipboard: the message and the
// details beyond it, redacted, each line once.
import { redactSensitiveText } from './redact';

export interface ErrorCopyPayload {
  /** Shown to the user as it is. */
  message: string;
  /** What a copy button copies (redacted). */
  copyText: string;
  /** The redacted details beyond the message, or null. */
  diagnosticsText: string | null;
  hasDiagnostics: boolean;
}

export interface ErrorCopyInput {
  message: string;
  code?: unknown;
  copyText?: string | null;
  details?: unknown;
  providerMessage?: unknown;
  raw?: unknown;
  stack?: unknown;
}

function valueToText(value: unknown): string | null {
  if (value === undefined || value === null) return null;
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return String(value);
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (typeof value === 'object') {
    const record = value as Record<string, unknown>;
    if (typeof record.kind === 'string' && typeof record.message === 'string') return record.message;
    try {
      const json = JSON.stringify(value, null, 2);
      if (json !== undefined) return json;
    } catch {
      // fall through to the text form
    }
  }
  return String(value);
}

function detailLines(values: unknown[]): string[] {
  const seen = new Set<string>();
  const lines: string[] = [];
  for (const value of values) {
    const text = valueToText(value);
    if (text === null) continue;
    for (const line of redactSensitiveText(text).split('\n')) {
      const trimmed = line.trimEnd();
      if (!trimmed.trim() || seen.has(trimmed)) continue;
      seen.add(trimmed);
      lines.push(trimmed);
    }
  }
  return lines;
}

export function buildErrorCopyPayload(input: ErrorCopyInput): ErrorCopyPayload {
  const message = input.message;
  const redactedMessage = redactSensitiveText(message);

  if (typeof input.copyText === 'string' && input.copyText.trim()) {
    const copyText = redactSensitiveText(input.copyText.trim());
    const differs = copyText !== message;
    return { message, copyText, diagnosticsText: differs ? copyText : null, hasDiagnostics: differs };
  }

  const lines = detailLines([input.code, input.providerMessage, input.details, input.raw]);
  const diagnosticsText = lines.length > 0 ? lines.join('\n') : null;
  return {
    message,
    copyText: diagnosticsText ? `${redactedMessage}\n\n${diagnosticsText}` : redactedMessage,
    diagnosticsText,
    hasDiagnostics: diagnosticsText !== null || redactedMessage !== message,
  };
}
