// The request record that the host's HTTP clients understand, built from a
// sandbox's fetch: method, URL, headers a page may set, and the body bytes.
import type { ShellHttpRequestRecord } from '../../host';
import { base64Of, bytesOfBinaryText } from './binaryText';

export type FormField =
  | { fieldType: 'text'; name: string; value: string }
  /** `bytes` as numbers, or as text of one character per byte (an image as the page hands it in). */
  | { fieldType: 'blob'; name: string; bytes: number[] | string; type: string; filename?: string };

export type SandboxBody =
  | { bodyType: 'empty' }
  | { bodyType: 'text' | 'urlsearchparams' | 'json'; text: string }
  | { bodyType: 'bytes'; bytes: number[] }
  | { bodyType: 'blob'; bytes: number[]; type: string }
  | { bodyType: 'json-data-url'; text: string; marker: string; bytes: string; type: string }
  | { bodyType: 'formdata'; fields: FormField[] };

/** The params of an `http.request` message. */
export interface SandboxHttpRequest {
  url: string;
  method: string;
  headers: Array<[string, string]>;
  body: SandboxBody;
}

export const CONNECT_TIMEOUT_MS = 10_000;

const FORBIDDEN_HEADERS = new Set([
  'accept-charset', 'accept-encoding', 'access-control-request-headers', 'access-control-request-method',
  'connection', 'content-length', 'date', 'dnt', 'expect', 'host', 'referer', 'set-cookie', 'te', 'trailer',
  'transfer-encoding', 'upgrade', 'via',
]);

export function isForbiddenHeader(name: string): boolean {
  const lower = name.toLowerCase();
  return FORBIDDEN_HEADERS.has(lower) || lower.startsWith('proxy-') || lower.startsWith('sec-');
}

const utf8 = (text: string) => new TextEncoder().encode(text);

const TEXT_CONTENT_TYPES: Record<string, string> = {
  text: 'text/plain;charset=UTF-8',
  urlsearchparams: 'application/x-www-form-urlencoded;charset=UTF-8',
  json: 'application/json',
};

function escapeFormName(name: string): string {
  return name.replace(/\r/g, '%0D').replace(/\n/g, '%0A').replace(/"/g, '%22');
}

function boundaryOf(contentType: string | undefined): string | null {
  const match = contentType?.match(/;\s*boundary=("?)([^";]*)\1/i);
  return match && match[2] ? match[2] : null;
}

/** Encodes form fields; answers the bytes and the content type to send. */
export function encodeMultipart(
  fields: FormField[],
  contentType: string | undefined,
): { bytes: Uint8Array; contentType: string } {
  const boundary = boundaryOf(contentType) ?? `----extension-formdata-${Math.random().toString(36).slice(2)}`;
  let type = contentType;
  if (type === undefined) type = `multipart/form-data; boundary=${boundary}`;
  else if (/^\s*multipart\/form-data\s*(;|$)/i.test(type) && !boundaryOf(type))
    type = `${type.replace(/[;\s]+$/, '')}; boundary=${boundary}`;
  const parts: Uint8Array[] = [];
  const line = (text: string) => parts.push(utf8(`${text}\r\n`));
  for (const field of fields) {
    line(`--${boundary}`);
    if (field.fieldType === 'text') {
      line(`Content-Disposition: form-data; name="${escapeFormName(field.name)}"`);
      line('');
      line(field.value);
    } else {
      line(
        `Content-Disposition: form-data; name="${escapeFormName(field.name)}"; filename="${escapeFormName(field.filename ?? 'blob')}"`,
      );
      line(`Content-Type: ${field.type || 'application/octet-stream'}`);
      line('');
      parts.push(typeof field.bytes === 'string' ? bytesOfBinaryText(field.bytes) : Uint8Array.from(field.bytes));
      parts.push(utf8('\r\n'));
    }
  }
  parts.push(utf8(`--${boundary}--\r\n`));
  const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let offset = 0;
  for (const part of parts) {
    bytes.set(part, offset);
    offset += part.length;
  }
  return { bytes, contentType: type };
}

/** The JSON text with its first quoted marker replaced by the data URL of the bytes (one character per byte). */
function withDataUrl(body: { text: string; marker: string; bytes: string; type: string }): string {
  const quoted = JSON.stringify(body.marker);
  const at = body.text.indexOf(quoted);
  if (at < 0) return body.text;
  // Base64 needs no escaping in JSON: only the head is quoted, not 2 MB of it.
  const head = JSON.stringify(`data:${body.type};base64,`).slice(0, -1);
  return `${body.text.slice(0, at)}${head}${btoa(body.bytes)}"${body.text.slice(at + quoted.length)}`;
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** The text as its UTF-8 bytes would read back: a lone surrogate becomes U+FFFD, as TextEncoder writes it. */
function wellFormed(text: string): string {
  const native = (text as { toWellFormed?: () => string }).toWellFormed;
  return native ? native.call(text) : text.replace(LONE_SURROGATE, '\uFFFD');
}

export function buildRequestRecord(request: SandboxHttpRequest, connectTimeout = CONNECT_TIMEOUT_MS): ShellHttpRequestRecord {
  const method = request.method.toUpperCase();
  const headers = new Map<string, string>();
  for (const [name, value] of request.headers ?? []) {
    const lower = name.toLowerCase();
    const earlier = headers.get(lower);
    headers.set(lower, earlier === undefined ? value : `${earlier}, ${value}`);
  }
  const body = request.body ?? { bodyType: 'empty' };
  if ((method === 'GET' || method === 'HEAD') && body.bodyType !== 'empty') {
    throw new Error(`fetch ${method} request cannot have body type=${body.bodyType}`);
  }
  const setDefaultType = (type: string) => {
    if (!headers.has('content-type')) headers.set('content-type', type);
  };
  let bytes: Uint8Array = new Uint8Array();
  let text = '';
  switch (body.bodyType) {
    case 'text':
    case 'urlsearchparams':
    case 'json':
      text = body.text;
      setDefaultType(TEXT_CONTENT_TYPES[body.bodyType]);
      break;
    case 'bytes':
      bytes = Uint8Array.from(body.bytes);
      break;
    case 'json-data-url':
      text = withDataUrl(body);
      setDefaultType(TEXT_CONTENT_TYPES.json);
      break;
    case 'blob':
      bytes = Uint8Array.from(body.bytes);
      if (body.type) setDefaultType(body.type);
      break;
    case 'formdata': {
      const encoded = encodeMultipart(body.fields, headers.get('content-type'));
      bytes = encoded.bytes;
      headers.set('content-type', encoded.contentType);
      break;
    }
  }
  const pairs: Array<[string, string]> = [...headers].filter(([name]) => !isForbiddenHeader(name));
  if (!pairs.some(([name]) => name === 'origin')) pairs.push(['origin', '']);
  // Text as one string, bytes as base64: a list of numbers costs the host's JSON reader one value a byte.
  const record: ShellHttpRequestRecord = { method, url: request.url, headers: pairs, data: null, connectTimeout };
  if (text) record.dataText = wellFormed(text);
  else if (bytes.length > 0) record.dataBase64 = base64Of(bytes);
  return record;
}
