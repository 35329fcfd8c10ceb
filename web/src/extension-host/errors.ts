// Errors that leave an extension's sandbox (logs, toasts, events, stored
// failures) lose the instance's secret values first, then whatever the
// secret redaction recognises.

import { redactSecrets } from '../shell/secrets/redactSecrets';

export type Redactor = (text: string) => string;

let redactor: Redactor = (text) => redactSecrets(text);

/** Replaces the redaction applied after the instance's own secrets are masked (tests). */
export function setSecretRedactor(next: Redactor): void {
  redactor = next;
}

export const MASK = '[redacted]';

/** The text with every secret value (and its URI-encoded form) replaced, then redacted. */
export function maskSecrets(text: string, secretValues: Iterable<string>): string {
  let out = text;
  // Longest first, so a secret that contains another is masked whole.
  const values = [...new Set(secretValues)].filter((v) => typeof v === 'string' && v.length >= 3).sort((a, b) => b.length - a.length);
  for (const value of values) {
    for (const form of new Set([value, encodeURIComponent(value)])) out = out.split(form).join(MASK);
  }
  return redactor(out);
}

/** An error of an extension: what it says, where it happened, and masked of secrets. */
export class ExtensionError extends Error {
  readonly instanceId: string | null;
  readonly timingLabel: string;
  readonly originalName: string;

  constructor(message: string, options: { instanceId?: string | null; timingLabel?: string; name?: string } = {}) {
    super(message);
    this.name = 'ExtensionError';
    this.instanceId = options.instanceId ?? null;
    this.timingLabel = options.timingLabel ?? 'capability';
    this.originalName = options.name ?? 'Error';
  }
}

export function isExtensionError(error: unknown): error is ExtensionError {
  return error instanceof ExtensionError;
}

function messageOf(error: unknown): { message: string; name: string } {
  if (error instanceof Error) return { message: error.message, name: error.name };
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return { message: (error as { message: string }).message, name: 'Error' };
  }
  return { message: String(error), name: 'Error' };
}

/** Wraps any error as an extension error whose message carries no secret of the instance. */
export function wrapExtensionError(
  error: unknown,
  options: { instanceId?: string | null; timingLabel?: string; secretValues?: Iterable<string> } = {},
): ExtensionError {
  if (isExtensionError(error) && !options.secretValues) return error;
  const { message, name } = messageOf(error);
  return new ExtensionError(maskSecrets(message, options.secretValues ?? []), {
    instanceId: options.instanceId ?? (isExtensionError(error) ? error.instanceId : null),
    timingLabel: options.timingLabel,
    name: isExtensionError(error) ? error.originalName : name,
  });
}

/** Text details of an error for a diagnostics view, leaving out the given values. */
export function errorDiagnostics(error: unknown, source: string, stage: string, hiddenValues: Iterable<string> = []): string {
  const { message, name } = messageOf(error);
  const lines = [`source: ${source}`, `stage: ${stage}`, `error: ${name}: ${message}`];
  if (isExtensionError(error)) lines.push(`instance: ${error.instanceId ?? '-'}`, `timing: ${error.timingLabel}`);
  return maskSecrets(lines.join('\n'), hiddenValues);
}

export type NetworkPermissionErrorKind = 'network-permission-missing' | 'network-host-blocked';

/** Recognises the two network refusals of the extension host; the blocked host when there is one. */
export function describeNetworkPermissionError(message: string): { kind: NetworkPermissionErrorKind; host: string | null } | null {
  if (/requires "network" permission to call http\./.test(message)) return { kind: 'network-permission-missing', host: null };
  const blocked = /Network permission blocked \([a-z-]+\): [a-z]+:\/\/([^/\s]*)/.exec(message);
  if (blocked) return { kind: 'network-host-blocked', host: blocked[1] || null };
  return null;
}
