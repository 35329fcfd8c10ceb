// Reading a capability call: the text to work on and the language pair, whether
// the caller sent a plain string or a translation stage input.

export interface CapabilityPayload {
  input: unknown;
  config?: Record<string, unknown>;
  capabilityConfig?: Record<string, unknown>;
  context?: { params?: { sourceLanguage?: string; targetLanguage?: string } } & Record<string, unknown>;
  streamId?: string;
}

export interface TranslationRequest {
  text: string;
  sourceLang: string;
  targetLang: string;
}

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function translationRequest(payload: CapabilityPayload): TranslationRequest {
  const input = record(payload.input);
  const translation = record(input.translation);
  const params = record(record(payload.context).params);
  return {
    text: typeof payload.input === 'string' ? payload.input : text(input.text) || text(translation.text),
    sourceLang: text(translation.sourceLang) || text(params.sourceLanguage) || 'auto',
    targetLang: text(translation.targetLang) || text(params.targetLanguage),
  };
}

/** A setting of the instance, trimmed; capability values win over service values. */
export function setting(payload: CapabilityPayload, key: string): string {
  const value = record(payload.capabilityConfig)[key] ?? record(payload.config)[key];
  return typeof value === 'string' ? value.trim() : value === undefined || value === null ? '' : String(value);
}

/** A server address without trailing slashes. */
export function baseUrl(address: string): string {
  return address.replace(/\/+$/, '');
}
