// The typed value model of capability results: what a guest may answer, and
// the one normalised form the rest of the program reads.

export interface TypedValue {
  kind: 'value';
  type: string;
  value: unknown;
  metadata?: Record<string, unknown>;
}

export interface OutputValue {
  valueRole: 'output';
  valueType: string;
  value: unknown;
  metadata?: Record<string, unknown>;
}

export type CapabilityOutcome =
  | { kind: 'success'; value: TypedValue }
  | { kind: 'failure'; error: { message: string; name?: string } }
  | { kind: 'cancelled'; feedback?: { message: string } };

export type NormalizedResult =
  | { kind: 'failure'; error: { message: string } }
  | { kind: 'cancelled'; feedback?: { message: string } }
  | { kind: 'value'; type: string; value: unknown; metadata?: Record<string, unknown> };

export const UNRECOGNISED_RESULT = 'Capability returned a result of unknown shape';

function record(raw: unknown): Record<string, unknown> | null {
  return raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : null;
}

function message(value: unknown, fallback: string): string {
  if (typeof value === 'string' && value !== '') return value;
  const r = record(value);
  if (r && typeof r.message === 'string' && r.message !== '') return r.message;
  return fallback;
}

/** Turns whatever a guest answered into a failure, a cancellation or a typed value. */
export function normalizeCapabilityResult(raw: unknown, defaultType = 'text'): NormalizedResult {
  if (typeof raw === 'string') return { kind: 'value', type: defaultType, value: raw };
  const r = record(raw);
  if (!r) return { kind: 'failure', error: { message: UNRECOGNISED_RESULT } };
  switch (r.kind) {
    case 'failure':
      return { kind: 'failure', error: { message: message(r.error, 'Capability failed') } };
    case 'cancelled': {
      const feedback = record(r.feedback);
      return typeof feedback?.message === 'string' ? { kind: 'cancelled', feedback: { message: feedback.message } } : { kind: 'cancelled' };
    }
    case 'success':
      return normalizeCapabilityResult(r.value, defaultType);
    case 'value':
      break;
    default:
      if (r.valueRole === 'output') return withMetadata({ type: String(r.valueType ?? defaultType), value: r.value }, r.metadata);
  }
  if (!('value' in r)) return { kind: 'failure', error: { message: UNRECOGNISED_RESULT } };
  return withMetadata({ type: typeof r.type === 'string' ? r.type : defaultType, value: r.value }, r.metadata);
}

function withMetadata(base: { type: string; value: unknown }, metadata: unknown): NormalizedResult {
  const meta = record(metadata);
  return meta ? { kind: 'value', ...base, metadata: meta } : { kind: 'value', ...base };
}

export function toOutputValue(result: NormalizedResult): OutputValue | null {
  if (result.kind !== 'value') return null;
  return { valueRole: 'output', valueType: result.type, value: result.value, ...(result.metadata ? { metadata: result.metadata } : {}) };
}

/** A language-detection answer in its typed form, or null when the value is not one. */
export function languageDetectionOf(result: NormalizedResult): { language: string; confidence: number } | null {
  if (result.kind !== 'value') return null;
  const r = record(result.value);
  if (typeof result.value === 'string') return { language: result.value, confidence: 1 };
  if (r && typeof r.language === 'string') {
    const confidence = typeof r.confidence === 'number' && Number.isFinite(r.confidence) ? Math.min(1, Math.max(0, r.confidence)) : 1;
    return { language: r.language, confidence };
  }
  return null;
}
