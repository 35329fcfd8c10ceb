// `fetch` through the host's HTTP service (`plugin:http|…`): pages may only
// reach the application's own origin themselves, so every other request goes
// through the host. The answer is a standard Response whose body is pulled
// from the host piece by piece; cancelling the body or aborting the signal
// stops the host side too.
import { transport } from './transport';

export interface HostFetchOptions {
  /** Milliseconds allowed for connecting; none by default. */
  connectTimeout?: number;
  /** Most redirects followed; 0 follows none. */
  maxRedirections?: number;
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
  rid: number;
}

const NULL_BODY_STATUSES = new Set([204, 205, 304]);

function call<T>(command: string, args: Record<string, unknown>): Promise<T> {
  return transport().invoke<T>(`plugin:http|${command}`, args);
}

// Cancels are best effort: the host may have finished the request already.
function fireAndForget(command: string, rid: number): void {
  call(command, { rid }).catch(() => undefined);
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

function hostError(error: unknown): Error {
  return new TypeError(typeof error === 'string' ? error : JSON.stringify(error));
}

async function requestParts(
  input: RequestInfo | URL,
  init: RequestInit,
): Promise<{ method: string; url: string; headers: Array<[string, string]>; data: number[] | null }> {
  const request = input instanceof Request ? input : null;
  const url = request ? request.url : String(input);
  const method = init.method ?? request?.method ?? 'GET';
  // A plain Headers object drops nothing: the host decides which names it sends.
  const headers = new Headers(init.headers ?? request?.headers);
  let bytes = new Uint8Array();
  const body = init.body ?? null;
  if (body !== null) {
    // A Response reads every kind of body and names its content type.
    const encoded = new Response(body);
    const contentType = encoded.headers.get('content-type');
    if (contentType && !headers.has('content-type')) headers.set('content-type', contentType);
    bytes = new Uint8Array(await encoded.arrayBuffer());
  } else if (request && request.body) {
    bytes = new Uint8Array(await request.arrayBuffer());
  }
  return { method, url, headers: [...headers], data: bytes.length > 0 ? Array.from(bytes) : null };
}

/** Header pairs of a host response as a Headers object. */
export function responseHeaders(pairs: Array<[string, string]>): Headers {
  const headers = new Headers();
  for (const [name, value] of pairs) {
    try {
      headers.append(name, value);
    } catch {
      // A value a Headers object cannot hold is left out, as a browser would not expose it either.
    }
  }
  return headers;
}

function bodyStream(rid: number, signal: AbortSignal | undefined): ReadableStream<Uint8Array> {
  let finished = false;
  let onAbort: (() => void) | null = null;
  const finish = () => {
    finished = true;
    if (onAbort) signal?.removeEventListener('abort', onAbort);
  };
  return new ReadableStream<Uint8Array>(
    {
      start(controller) {
        if (!signal) return;
        onAbort = () => {
          if (finished) return;
          finish();
          controller.error(abortReason(signal));
          fireAndForget('fetch_cancel_body', rid);
        };
        signal.addEventListener('abort', onAbort);
      },
      async pull(controller) {
        // An empty piece enqueues nothing, and a stream asks only once per pull: read on.
        for (;;) {
          let piece: number[];
          try {
            piece = await call<number[]>('fetch_read_body', { rid });
          } catch (error) {
            if (finished) return;
            finish();
            controller.error(hostError(error));
            fireAndForget('fetch_cancel_body', rid);
            return;
          }
          if (finished) return;
          const marker = piece[piece.length - 1];
          if (marker === 1) {
            finish();
            controller.close();
            return;
          }
          if (marker !== 0) {
            finish();
            controller.error(new TypeError(`invalid body chunk marker: ${String(marker)}`));
            fireAndForget('fetch_cancel_body', rid);
            return;
          }
          if (piece.length > 1) {
            controller.enqueue(new Uint8Array(piece.slice(0, -1)));
            return;
          }
        }
      },
      cancel() {
        if (finished) return;
        finish();
        fireAndForget('fetch_cancel_body', rid);
      },
    },
    // Nothing is read ahead: each read of the page is one read of the host.
    { highWaterMark: 0 },
  );
}

/** Like the browser's fetch, sent by the host. */
export async function fetch(input: RequestInfo | URL, init: RequestInit & HostFetchOptions = {}): Promise<Response> {
  const signal = init.signal ?? (input instanceof Request ? input.signal : undefined) ?? undefined;
  if (signal?.aborted) throw abortReason(signal);
  const parts = await requestParts(input, init);
  const clientConfig: Record<string, unknown> = { ...parts };
  if (init.connectTimeout !== undefined) clientConfig.connectTimeout = init.connectTimeout;
  if (init.maxRedirections !== undefined) clientConfig.maxRedirections = init.maxRedirections;
  const rid = await call<number>('fetch', { clientConfig });
  if (signal?.aborted) {
    fireAndForget('fetch_cancel', rid);
    throw abortReason(signal);
  }
  const onAbort = () => fireAndForget('fetch_cancel', rid);
  signal?.addEventListener('abort', onAbort);
  let head: ResponseHead;
  try {
    head = await call<ResponseHead>('fetch_send', { rid });
  } catch (error) {
    if (signal?.aborted) throw abortReason(signal);
    throw hostError(error);
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
  if (signal?.aborted) {
    fireAndForget('fetch_cancel_body', head.rid);
    throw abortReason(signal);
  }
  if (head.status < 200 || head.status > 599) {
    fireAndForget('fetch_cancel_body', head.rid);
    throw new TypeError(`unsupported HTTP response status: ${head.status}`);
  }
  const responseInit = { status: head.status, statusText: head.statusText, headers: responseHeaders(head.headers) };
  let response: Response;
  if (NULL_BODY_STATUSES.has(head.status)) {
    fireAndForget('fetch_cancel_body', head.rid);
    response = new Response(null, responseInit);
  } else {
    response = new Response(bodyStream(head.rid, signal), responseInit);
  }
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}

/** A request record of the shell HTTP service, as `fetch` sends it. */
export interface ShellHttpRequestRecord {
  method: string;
  url: string;
  headers: Array<[string, string]>;
  data: number[] | null;
  /**
   * A text body, sent as its UTF-8 bytes, in place of `data`: a list of
   * numbers costs about four times the bytes to write and to read.
   */
  dataText?: string;
  /** A body of bytes as base64, in place of `data`. */
  dataBase64?: string;
  connectTimeout?: number;
  maxRedirections?: number;
}

/** The shell HTTP service's five operations, for callers that drive a request themselves. */
export const shellHttp = {
  create: (record: ShellHttpRequestRecord) => call<number>('fetch', { clientConfig: record }),
  send: (rid: number) => call<ResponseHead>('fetch_send', { rid }),
  readBody: (rid: number) => call<number[]>('fetch_read_body', { rid }),
  cancel: (rid: number) => call<null>('fetch_cancel', { rid }),
  cancelBody: (rid: number) => call<null>('fetch_cancel_body', { rid }),
};

export interface FallbackResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
  bodyStreamId: string | null;
}

/** The host's own HTTP client, for requests the shell service could not send. */
export const extensionHttpFallback = {
  request: (requestId: string, request: ShellHttpRequestRecord) =>
    transport().invoke<FallbackResponseHead>('extension_http_fallback_request', { requestId, request }),
  cancelRequest: (requestId: string) =>
    transport().invoke<null>('extension_http_fallback_cancel_request', { requestId }),
  readBody: (bodyStreamId: string) =>
    transport().invoke<number[]>('extension_http_fallback_read_body', { bodyStreamId }),
  cancelBody: (bodyStreamId: string) =>
    transport().invoke<null>('extension_http_fallback_cancel_body', { bodyStreamId }),
};
