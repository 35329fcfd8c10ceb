// Request summaries logged for the Youdao dictionary's traffic, whose failures
// users report most: what was sent (never the query, header values or body),
// how it ended and how long it took.
import { urlParts } from './networkErrors';
import { CONNECT_TIMEOUT_MS, type SandboxBody, type SandboxHttpRequest } from './requestRecord';

/** Instance ids of the dictionary's extension contain one of these. */
const DIAGNOSED_INSTANCE_MARKERS = ['/youdao-dict#', '/velnor.youdao-dictionary#'];
/** The dictionary service's API hosts. */
const DIAGNOSED_API_HOSTS = new Set(['dict.youdao.com', 'openapi.youdao.com']);

export interface HttpRequestSummary {
  method: string;
  scheme: string;
  host: string;
  path: string;
  bodyType: string;
  bodyBytes: number;
  headerKeys: string[];
  connectTimeoutMs: number;
}

export interface HttpDiagnosticsLog {
  info(message: string, detail: string): void;
  error(message: string, detail: string): void;
}

export const consoleDiagnosticsLog: HttpDiagnosticsLog = {
  info: (message, detail) => console.info(message, detail),
  error: (message, detail) => console.error(message, detail),
};

function hostnameOf(url: string): string {
  try {
    return new URL(url).hostname.toLowerCase();
  } catch {
    return '';
  }
}

export function wantsHttpDiagnostics(instanceId: string, url: string): boolean {
  return DIAGNOSED_INSTANCE_MARKERS.some((marker) => instanceId.includes(marker)) || DIAGNOSED_API_HOSTS.has(hostnameOf(url));
}

const utf8Length = (text: unknown) => new TextEncoder().encode(String(text ?? '')).length;
const byteLength = (bytes: unknown) => (Array.isArray(bytes) || typeof bytes === 'string' ? bytes.length : 0);

function bodyBytes(body: SandboxBody | undefined): number {
  switch (body?.bodyType) {
    case 'text':
    case 'urlsearchparams':
    case 'json':
      return utf8Length(body.text);
    case 'bytes':
    case 'blob':
      return byteLength(body.bytes);
    case 'formdata':
      return (body.fields ?? []).reduce(
        (sum, field) => sum + (field.fieldType === 'blob' ? byteLength(field.bytes) : utf8Length(field.value)),
        0,
      );
    default:
      return 0;
  }
}

export function httpRequestSummary(request: SandboxHttpRequest): HttpRequestSummary {
  const { scheme, host, path } = urlParts(String(request.url));
  const headers = Array.isArray(request.headers) ? request.headers : [];
  return {
    method: String(request.method ?? 'GET').toUpperCase(),
    scheme,
    host,
    path,
    bodyType: String(request.body?.bodyType ?? 'empty'),
    bodyBytes: bodyBytes(request.body),
    headerKeys: [...new Set(headers.map(([name]) => String(name).toLowerCase()))].sort(),
    connectTimeoutMs: CONNECT_TIMEOUT_MS,
  };
}

function jsonSafe(value: unknown): unknown {
  try {
    return JSON.parse(JSON.stringify(value)) ?? String(value);
  } catch {
    return String(value);
  }
}

/** {type, message, cause}: an Error cause as {type, message}, another value as itself. */
export function diagnosticError(error: unknown): { type: string; message: string; cause?: unknown } {
  if (!(error instanceof Error)) return { type: typeof error, message: String(error) };
  const described: { type: string; message: string; cause?: unknown } = { type: error.name, message: error.message };
  const cause = (error as { cause?: unknown }).cause;
  if (cause instanceof Error) described.cause = { type: cause.name, message: cause.message };
  else if (cause !== undefined) described.cause = jsonSafe(cause);
  return described;
}

/** The three lines of one diagnosed request. */
export class HttpRequestDiagnostics {
  private readonly summary: HttpRequestSummary;

  constructor(
    private readonly instanceId: string,
    private readonly request: SandboxHttpRequest,
    private readonly log: HttpDiagnosticsLog,
  ) {
    this.summary = httpRequestSummary(request);
  }

  start(): void {
    this.log.info(`[extension-host] http.request start for ${this.instanceId}:`, JSON.stringify(this.summary));
  }

  ok(head: { status: number; statusText: string; finalUrl?: string; bodyStreamId?: string }, elapsedMs: number): void {
    const final = urlParts(head.finalUrl || String(this.request.url));
    const line = {
      ...this.summary,
      status: head.status,
      statusText: head.statusText,
      elapsedMs,
      finalHost: final.host,
      finalPath: final.path,
      hasBodyStream: head.bodyStreamId !== undefined,
    };
    this.log.info(`[extension-host] http.request ok for ${this.instanceId}:`, JSON.stringify(line));
  }

  failed(error: unknown, elapsedMs: number, aborted: boolean): void {
    const line = { ...this.summary, elapsedMs, aborted, error: diagnosticError(error) };
    this.log.error(`[extension-host] http.request diagnostics for ${this.instanceId}:`, JSON.stringify(line));
  }
}
