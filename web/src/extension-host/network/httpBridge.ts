// The extension host's `http.*` methods: an extension's fetch is sent through
// the shell HTTP service (or the host's own client when that fails), its
// response head answered at once and its body pulled chunk by chunk, with an
// idle limit per body and a time-out per chunk.
import type { HttpResponseHead, HttpTraceRecorder } from '../debug-trace/httpTrace';
import type { BodyChunk } from './bodyChunks';
import { BODY_CHUNK_WAIT_MS, BodyReadAhead, type BodyStep } from './bodyReadAhead';
import { consoleDiagnosticsLog, HttpRequestDiagnostics, wantsHttpDiagnostics, type HttpDiagnosticsLog } from './diagnostics';
import { fetchWithFallback, toError } from './fetchWithFallback';
import { isAllowedNetworkUrl } from './permissions';
import { CONNECT_TIMEOUT_MS, type SandboxHttpRequest } from './requestRecord';

export const BODY_IDLE_LIMIT_MS = 300_000;

export interface BodyReader {
  cancel(): Promise<void> | void;
}

/** What the bridge needs of the calling instance and its request. */
export interface HttpBridgeContext {
  instanceId: string;
  permissions: readonly string[];
  /** Aborted when the extension cancels the request or the instance is torn down. */
  signal: AbortSignal;
  /** The instance's body readers; teardown cancels whatever is left. */
  trackBodyReader(bodyStreamId: string, reader: BodyReader): void;
  forgetBodyReader(bodyStreamId: string): void;
  bodyReader(bodyStreamId: string): BodyReader | undefined;
}

export interface HttpBridgeOptions {
  /** The open debug trace of an instance, if any. */
  traceOf?: (instanceId: string) => HttpTraceRecorder | undefined;
  warn?: (message: string, error?: unknown) => void;
  /** Where the dictionary service's request diagnostics go. */
  diagnosticsLog?: HttpDiagnosticsLog;
  /** The request message id, for the trace; a counter when the transport gives none. */
  requestIdOf?: (context: HttpBridgeContext) => string | number;
}

/** A response body being drained by the extension, with its idle timer. */
class BridgeBodyReader implements BodyReader {
  private timer: ReturnType<typeof setTimeout> | null = null;
  readonly body: BodyReadAhead;

  constructor(reader: ReadableStreamDefaultReader<Uint8Array>, onBytes: (bytes: Uint8Array) => void, private readonly onIdle: () => void) {
    this.body = new BodyReadAhead(reader, onBytes);
    this.restartIdleTimer();
  }

  restartIdleTimer(): void {
    this.stopIdleTimer();
    this.timer = setTimeout(this.onIdle, BODY_IDLE_LIMIT_MS);
  }

  stopIdleTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Releases the body without cancelling it. */
  release(): void {
    this.stopIdleTimer();
    this.body.release();
  }

  async cancel(): Promise<void> {
    this.stopIdleTimer();
    try {
      await this.body.cancel();
    } finally {
      this.release();
    }
  }
}

function params(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function bodyStreamIdOf(value: unknown): string {
  const id = params(value).bodyStreamId;
  return typeof id === 'string' ? id : String(id);
}

export function createHttpHandlers(options: HttpBridgeOptions = {}) {
  const warn = options.warn ?? ((message: string, error?: unknown) => console.warn(message, error ?? ''));
  let counter = 0;
  const traceOf = (context: HttpBridgeContext) => options.traceOf?.(context.instanceId);

  const cancelReader = async (context: HttpBridgeContext, id: string, reader: BodyReader) => {
    try {
      await reader.cancel();
    } catch (error) {
      warn(`[extension-host] fetch body stream ${id} for ${context.instanceId} cancel failed:`, error);
    }
  };

  const failed = (method: string, context: HttpBridgeContext, error: unknown): Error => {
    warn(`[extension-host] ${method} failed for ${context.instanceId}:`, error);
    return toError(error);
  };

  async function request(raw: unknown, context: HttpBridgeContext): Promise<HttpResponseHead> {
    const started = Date.now();
    const requestId = options.requestIdOf?.(context) ?? `http-${++counter}`;
    const sandboxRequest = params(raw) as unknown as SandboxHttpRequest;
    const trace = traceOf(context);
    trace?.recordDebugHttpStart(requestId, sandboxRequest);
    const diagnostics = wantsHttpDiagnostics(context.instanceId, String(sandboxRequest.url))
      ? new HttpRequestDiagnostics(context.instanceId, sandboxRequest, options.diagnosticsLog ?? consoleDiagnosticsLog)
      : undefined;
    try {
      if (!isAllowedNetworkUrl(String(sandboxRequest.url))) throw new Error('Invalid network URL for http.request');
      diagnostics?.start();
      const response = await fetchWithFallback(sandboxRequest, context.signal, CONNECT_TIMEOUT_MS);
      const head: HttpResponseHead = { status: response.status, statusText: response.statusText, headers: [...response.headers] };
      if (response.body) {
        const bodyStreamId = crypto.randomUUID();
        const onBytes = (bytes: Uint8Array) => traceOf(context)?.recordDebugHttpBodyChunk(bodyStreamId, bytes);
        const reader: BridgeBodyReader = new BridgeBodyReader(response.body.getReader(), onBytes, () => {
          context.forgetBodyReader(bodyStreamId);
          warn(
            `[extension-host] fetch body stream ${bodyStreamId} for ${context.instanceId} expired after ${BODY_IDLE_LIMIT_MS}ms idle`,
          );
          void cancelReader(context, bodyStreamId, reader);
        });
        context.trackBodyReader(bodyStreamId, reader);
        head.bodyStreamId = bodyStreamId;
      }
      if (response.url) head.finalUrl = response.url;
      traceOf(context)?.recordDebugHttpSuccess(requestId, head, Date.now() - started);
      diagnostics?.ok(head, Date.now() - started);
      return head;
    } catch (error) {
      traceOf(context)?.recordDebugHttpError(requestId, error, Date.now() - started, context.signal.aborted);
      diagnostics?.failed(error, Date.now() - started, context.signal.aborted);
      throw failed('http.request', context, error);
    }
  }

  async function bodyRead(raw: unknown, context: HttpBridgeContext): Promise<BodyChunk> {
    const id = bodyStreamIdOf(raw);
    try {
      const found = context.bodyReader(id);
      if (!(found instanceof BridgeBodyReader)) throw new Error(`fetch body stream not found: ${id}`);
      found.stopIdleTimer();
      let chunk: BodyStep;
      try {
        chunk = await found.body.next(raw, BODY_CHUNK_WAIT_MS);
      } catch (error) {
        context.forgetBodyReader(id);
        found.release();
        throw error;
      }
      if (chunk === 'timeout') {
        context.forgetBodyReader(id);
        await cancelReader(context, id, found);
        throw new Error(`fetch body stream ${id} timed out after ${BODY_CHUNK_WAIT_MS}ms waiting for data`);
      }
      if (chunk.done) {
        traceOf(context)?.recordDebugHttpBodyComplete(id);
        context.forgetBodyReader(id);
        found.release();
        return chunk;
      }
      found.restartIdleTimer();
      return chunk;
    } catch (error) {
      throw failed('http.body.read', context, error);
    }
  }

  async function bodyCancel(raw: unknown, context: HttpBridgeContext): Promise<null> {
    const id = bodyStreamIdOf(raw);
    try {
      traceOf(context)?.recordDebugHttpBodyComplete(id);
      const found = context.bodyReader(id);
      context.forgetBodyReader(id);
      if (found) await found.cancel();
      return null;
    } catch (error) {
      throw failed('http.body.cancel', context, error);
    }
  }

  return { request, bodyRead, bodyCancel };
}
