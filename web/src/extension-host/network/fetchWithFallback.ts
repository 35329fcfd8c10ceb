// Sends an extension's request through the shell HTTP service, and through
// the host's own HTTP client when the shell service fails to send it. An
// abort at any point ends the request with "Request cancelled" and leaves no
// body open in the host.
import { extensionHttpFallback, responseHeaders, shellHttp, type ShellHttpRequestRecord } from '../../host';
import { networkErrorMessage } from './networkErrors';
import { buildRequestRecord, CONNECT_TIMEOUT_MS, type SandboxHttpRequest } from './requestRecord';

export const REQUEST_CANCELLED = 'Request cancelled';

const NULL_BODY_STATUSES = new Set([204, 205, 304]);

export interface BridgeResponse {
  status: number;
  statusText: string;
  url: string;
  headers: Headers;
  body: ReadableStream<Uint8Array> | null;
}

export function toError(error: unknown): Error {
  return error instanceof Error ? error : new Error(networkErrorMessage(error));
}

const cancelled = () => new Error(REQUEST_CANCELLED);

// Cancels are best effort: failures are ignored.
function ignoreFailure(promise: Promise<unknown>): void {
  promise.catch(() => undefined);
}

function checkStatus(status: number, cancelBody: () => void): void {
  if (status < 200 || status > 599) {
    cancelBody();
    throw new Error(`Unsupported HTTP response status: ${status}`);
  }
}

/**
 * A body pulled one host chunk per read. `read` answers the chunk's bytes
 * followed by the marker; `markerError` names the failure of a bad marker.
 */
function chunkStream(
  signal: AbortSignal,
  read: () => Promise<number[]>,
  cancelBody: () => void,
  markerError: ((marker: unknown) => Error) | null,
): ReadableStream<Uint8Array> {
  let finished = false;
  let onAbort: (() => void) | null = null;
  const finish = () => {
    finished = true;
    if (onAbort) signal.removeEventListener('abort', onAbort);
  };
  const fail = (controller: ReadableStreamDefaultController<Uint8Array>, error: Error) => {
    finish();
    controller.error(error);
    cancelBody();
  };
  return new ReadableStream<Uint8Array>(
    {
      start(controller) {
        if (signal.aborted) return fail(controller, cancelled());
        onAbort = () => {
          if (!finished) fail(controller, cancelled());
        };
        signal.addEventListener('abort', onAbort);
      },
      async pull(controller) {
        if (finished) return;
        if (signal.aborted) return fail(controller, cancelled());
        let piece: number[];
        try {
          piece = await read();
        } catch (error) {
          if (!finished) fail(controller, signal.aborted ? cancelled() : toError(error));
          return;
        }
        if (finished) return;
        if (signal.aborted) return fail(controller, cancelled());
        const marker = piece.length > 0 ? piece[piece.length - 1] : undefined;
        if (marker === 1) {
          finish();
          controller.close();
        } else if (marker === 0 || markerError === null) {
          controller.enqueue(Uint8Array.from(piece.slice(0, -1)));
        } else {
          fail(controller, markerError ? markerError(marker) : new Error(`Invalid body chunk marker: ${String(marker)}`));
        }
      },
      cancel() {
        if (finished) return;
        finish();
        cancelBody();
      },
    },
    // Nothing is read ahead: each read of the extension is one read of the host.
    { highWaterMark: 0 },
  );
}

/** Sends the record through the host's own HTTP client. */
export async function fetchThroughHost(
  record: ShellHttpRequestRecord,
  signal: AbortSignal,
): Promise<BridgeResponse> {
  if (signal.aborted) throw cancelled();
  const requestId = crypto.randomUUID();
  const onAbort = () => ignoreFailure(extensionHttpFallback.cancelRequest(requestId));
  signal.addEventListener('abort', onAbort);
  let head;
  try {
    head = await extensionHttpFallback.request(requestId, record);
  } catch (error) {
    throw signal.aborted ? cancelled() : toError(error);
  } finally {
    signal.removeEventListener('abort', onAbort);
  }
  const bodyStreamId = head.bodyStreamId;
  const cancelBody = () => {
    if (bodyStreamId) ignoreFailure(extensionHttpFallback.cancelBody(bodyStreamId));
  };
  if (signal.aborted) {
    cancelBody();
    throw cancelled();
  }
  checkStatus(head.status, cancelBody);
  const response = { status: head.status, statusText: head.statusText, url: head.url, headers: responseHeaders(head.headers) };
  if (NULL_BODY_STATUSES.has(head.status) || record.method === 'HEAD') {
    cancelBody();
    return { ...response, body: null };
  }
  if (!bodyStreamId) {
    throw new Error(`Extension HTTP fallback response missing body stream for ${record.method} ${head.status}`);
  }
  const body = chunkStream(
    signal,
    () => extensionHttpFallback.readBody(bodyStreamId),
    cancelBody,
    (marker) => new Error(`Invalid extension HTTP fallback body chunk marker: ${String(marker)}`),
  );
  return { ...response, body };
}

export async function fetchWithFallback(
  request: SandboxHttpRequest,
  signal: AbortSignal,
  connectTimeout = CONNECT_TIMEOUT_MS,
): Promise<BridgeResponse> {
  if (signal.aborted) throw cancelled();
  const record = buildRequestRecord(request, connectTimeout);
  let rid: number;
  try {
    rid = await shellHttp.create(record);
  } catch (error) {
    throw toError(error);
  }
  if (signal.aborted) {
    ignoreFailure(shellHttp.cancel(rid));
    throw cancelled();
  }
  const onAbort = () => ignoreFailure(shellHttp.cancel(rid));
  signal.addEventListener('abort', onAbort);
  let head;
  try {
    head = await shellHttp.send(rid);
  } catch {
    ignoreFailure(shellHttp.cancel(rid));
    if (signal.aborted) throw cancelled();
    return fetchThroughHost(record, signal);
  } finally {
    signal.removeEventListener('abort', onAbort);
  }
  const bodyRid = head.rid;
  const cancelBody = () => ignoreFailure(shellHttp.cancelBody(bodyRid));
  if (signal.aborted) {
    cancelBody();
    throw cancelled();
  }
  checkStatus(head.status, cancelBody);
  const response = { status: head.status, statusText: head.statusText, url: head.url, headers: responseHeaders(head.headers) };
  if (NULL_BODY_STATUSES.has(head.status)) {
    cancelBody();
    return { ...response, body: null };
  }
  return { ...response, body: chunkStream(signal, () => shellHttp.readBody(bodyRid), cancelBody, null) };
}
