// The HTTP side of an extension instance's debug trace: what the instance
// sent and received, summarised and without its keys, tokens or addresses.
import type { SandboxBody, SandboxHttpRequest } from '../network/requestRecord';
import { redactByKey, redactFieldValue, redactHeaders, redactText, redactUrl } from './redaction';

export const PREVIEW_BYTES = 65_536;

export type BodySummary = Record<string, unknown>;

export interface HttpTraceEntry {
  request: { method: string; url: string; headers: Record<string, string>; body: BodySummary };
  durationMs?: number;
  response?: {
    status: number;
    statusText: string;
    finalUrl?: string;
    headers: Record<string, string>;
    body: BodySummary;
  };
  aborted?: boolean;
  error?: { type: string; message: string; cause?: unknown };
}

/** The response head that `http.request` answers. */
export interface HttpResponseHead {
  status: number;
  statusText: string;
  headers: Array<[string, string]>;
  bodyStreamId?: string;
  finalUrl?: string;
}

/** The recorders the HTTP bridge calls; each does nothing while no trace is open. */
export interface HttpTraceRecorder {
  recordDebugHttpStart(requestId: string | number, request: SandboxHttpRequest): void;
  recordDebugHttpSuccess(requestId: string | number, head: HttpResponseHead, durationMs: number): void;
  recordDebugHttpError(requestId: string | number, error: unknown, durationMs: number, aborted: boolean): void;
  recordDebugHttpBodyChunk(bodyStreamId: string, bytes: Uint8Array): void;
  recordDebugHttpBodyComplete(bodyStreamId: string): void;
}

interface BodyPreview {
  entry: HttpTraceEntry;
  contentType: string | null;
  preview: Uint8Array;
  previewLength: number;
  totalBytes: number;
  truncated: boolean;
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

function jsonSummary(text: string, bodyType: string, sizeBytes: number, contentType: string | null): BodySummary {
  try {
    return { bodyType, sizeBytes, contentType, value: redactByKey(JSON.parse(text)) };
  } catch {
    return { bodyType, sizeBytes, contentType, textPreview: redactText(text) };
  }
}

function searchParamFields(text: string): Array<{ name: string; value: string }> {
  return [...new URLSearchParams(text)].map(([name, value]) => ({ name, value: redactFieldValue(name, value) }));
}

export function requestBodySummary(body: SandboxBody | undefined): BodySummary {
  if (!body) return { bodyType: 'empty', sizeBytes: 0 };
  switch (body.bodyType) {
    case 'empty':
      return { bodyType: 'empty', sizeBytes: 0 };
    case 'text':
      return { bodyType: 'text', sizeBytes: utf8Length(body.text), textPreview: redactText(body.text) };
    case 'urlsearchparams':
      return { bodyType: 'urlsearchparams', sizeBytes: utf8Length(body.text), fields: searchParamFields(body.text) };
    case 'json':
      return jsonSummary(body.text, 'json', utf8Length(body.text), 'application/json');
    case 'bytes':
      return { bodyType: 'bytes', sizeBytes: body.bytes.length };
    case 'blob':
      return { bodyType: 'blob', sizeBytes: body.bytes.length, contentType: body.type || null };
    case 'json-data-url':
      // The image itself is left out of the trace; the JSON around it shows with the marker.
      return jsonSummary(body.text, 'json-data-url', utf8Length(body.text) + Math.ceil(body.bytes.length / 3) * 4, 'application/json');
    case 'formdata': {
      let sizeBytes = 0;
      const fields = body.fields.map((field) => {
        if (field.fieldType === 'text') {
          sizeBytes += utf8Length(field.value);
          return { name: field.name, value: redactFieldValue(field.name, field.value) };
        }
        sizeBytes += field.bytes.length;
        return {
          name: field.name,
          fieldType: 'blob',
          sizeBytes: field.bytes.length,
          filename: field.filename,
          contentType: field.type || null,
        };
      });
      return { bodyType: 'formdata', sizeBytes, fields };
    }
  }
}

const isTextLike = (type: string) => {
  const lower = type.toLowerCase();
  return lower.startsWith('text/') || ['json', 'javascript', 'xml', 'html', 'x-www-form-urlencoded'].some((p) => lower.includes(p));
};

export function responseBodySummary(preview: Uint8Array, contentType: string | null, totalBytes: number, marked: boolean): BodySummary {
  const truncated = marked || totalBytes > preview.length;
  if (!contentType || !isTextLike(contentType)) {
    return { bodyType: 'stream', sizeBytes: totalBytes, contentType, truncated };
  }
  const text = new TextDecoder().decode(preview.subarray(0, PREVIEW_BYTES));
  const complete = !marked && preview.length <= PREVIEW_BYTES && totalBytes === preview.length;
  const lower = contentType.toLowerCase();
  if (complete && lower.includes('json')) return jsonSummary(text, 'stream', totalBytes, contentType);
  if (complete && lower.includes('x-www-form-urlencoded')) {
    return { bodyType: 'stream', sizeBytes: totalBytes, contentType, fields: searchParamFields(text) };
  }
  return { bodyType: 'stream', sizeBytes: totalBytes, contentType, truncated, textPreview: redactText(text) };
}

function errorRecord(error: unknown): { type: string; message: string; cause?: unknown } {
  const type = error instanceof Error ? error.name : error === null ? 'null' : typeof error;
  const message = redactText(error instanceof Error ? error.message : typeof error === 'string' ? error : String(error));
  const record: { type: string; message: string; cause?: unknown } = { type, message };
  const cause = error instanceof Error ? (error as { cause?: unknown }).cause : undefined;
  if (cause !== undefined) record.cause = typeof cause === 'string' ? redactText(cause) : cause;
  return record;
}

/** One open trace's HTTP records. */
export class HttpDebugTrace implements HttpTraceRecorder {
  readonly http: HttpTraceEntry[] = [];
  private readonly waiting = new Map<string, HttpTraceEntry>();
  private readonly bodyStreams = new Map<string, BodyPreview>();

  recordDebugHttpStart(requestId: string | number, request: SandboxHttpRequest): void {
    const entry: HttpTraceEntry = {
      request: {
        method: String(request.method ?? 'GET').toUpperCase(),
        url: redactUrl(String(request.url ?? '')),
        headers: redactHeaders(request.headers ?? []),
        body: requestBodySummary(request.body),
      },
    };
    this.http.push(entry);
    this.waiting.set(String(requestId), entry);
  }

  recordDebugHttpSuccess(requestId: string | number, head: HttpResponseHead, durationMs: number): void {
    const entry = this.waiting.get(String(requestId));
    if (!entry) return;
    this.waiting.delete(String(requestId));
    const headers = redactHeaders(head.headers);
    const contentType = head.headers.find(([name]) => name.toLowerCase() === 'content-type')?.[1] ?? null;
    entry.durationMs = durationMs;
    entry.response = {
      status: head.status,
      statusText: head.statusText,
      ...(head.finalUrl ? { finalUrl: redactUrl(head.finalUrl) } : {}),
      headers,
      body: { bodyType: head.bodyStreamId ? 'stream' : 'empty', sizeBytes: 0, contentType },
    };
    if (head.bodyStreamId) {
      this.bodyStreams.set(head.bodyStreamId, {
        entry,
        contentType,
        preview: new Uint8Array(PREVIEW_BYTES),
        previewLength: 0,
        totalBytes: 0,
        truncated: false,
      });
    }
  }

  recordDebugHttpError(requestId: string | number, error: unknown, durationMs: number, aborted: boolean): void {
    const entry = this.waiting.get(String(requestId));
    if (!entry) return;
    this.waiting.delete(String(requestId));
    entry.durationMs = durationMs;
    entry.aborted = aborted;
    entry.error = errorRecord(error);
  }

  recordDebugHttpBodyChunk(bodyStreamId: string, bytes: Uint8Array): void {
    const preview = this.bodyStreams.get(bodyStreamId);
    if (!preview) return;
    preview.totalBytes += bytes.length;
    const room = PREVIEW_BYTES - preview.previewLength;
    if (room <= 0) {
      preview.truncated = true;
      return;
    }
    const taken = bytes.subarray(0, room);
    preview.preview.set(taken, preview.previewLength);
    preview.previewLength += taken.length;
    if (taken.length < bytes.length) preview.truncated = true;
  }

  recordDebugHttpBodyComplete(bodyStreamId: string): void {
    const preview = this.bodyStreams.get(bodyStreamId);
    if (!preview) return;
    this.bodyStreams.delete(bodyStreamId);
    if (!preview.entry.response) return;
    preview.entry.response.body = responseBodySummary(
      preview.preview.subarray(0, preview.previewLength),
      preview.contentType,
      preview.totalBytes,
      preview.truncated,
    );
  }

  /** Summarises every body still being read; called when the trace closes. */
  completeOpenBodies(): void {
    for (const id of [...this.bodyStreams.keys()]) this.recordDebugHttpBodyComplete(id);
  }
}

