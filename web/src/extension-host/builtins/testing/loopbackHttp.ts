// Test harness: the sandbox's `http.*` methods served by Node's fetch, for
// loopback addresses only, so a built-in runs its real requests against a
// local server or stub and can never reach the internet.
import type { HttpHandlers } from '../../sandbox/rpc';

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

interface RequestParams {
  url: string;
  method: string;
  headers: Array<[string, string]>;
  body: { type: string; text?: string; json?: unknown; bytes?: number[] };
}

function bodyOf(body: RequestParams['body']): { data?: BodyInit; type?: string } {
  switch (body.type) {
    case 'empty':
      return {};
    case 'text':
      return { data: body.text, type: 'text/plain;charset=UTF-8' };
    case 'urlsearchparams':
      return { data: body.text, type: 'application/x-www-form-urlencoded;charset=UTF-8' };
    case 'json':
      return { data: JSON.stringify(body.json), type: 'application/json' };
    case 'bytes':
      return { data: new Uint8Array(body.bytes ?? []) };
    default:
      throw new Error(`The test harness does not send ${body.type} bodies`);
  }
}

export function loopbackHttpHandlers(): HttpHandlers {
  const readers = new Map<string, ReadableStreamDefaultReader<Uint8Array>>();
  let next = 0;
  return {
    async request(params) {
      const p = params as RequestParams;
      const url = new URL(p.url);
      if (!LOOPBACK.has(url.hostname)) throw new Error(`The test harness refuses ${url.hostname}: only loopback hosts are served`);
      const body = bodyOf(p.body);
      const headers = new Headers(p.headers);
      if (body.type && !headers.has('content-type')) headers.set('content-type', body.type);
      const response = await fetch(url, { method: p.method, headers, body: body.data });
      const bodyStreamId = `b${++next}`;
      readers.set(bodyStreamId, response.body!.getReader());
      return { status: response.status, statusText: response.statusText, headers: [...response.headers], bodyStreamId, finalUrl: response.url };
    },
    async bodyRead(params) {
      const id = (params as { bodyStreamId: string }).bodyStreamId;
      const reader = readers.get(id);
      if (!reader) return { done: true };
      const part = await reader.read();
      if (part.done) {
        readers.delete(id);
        return { done: true };
      }
      return { value: [...part.value] };
    },
    async bodyCancel(params) {
      const id = (params as { bodyStreamId: string }).bodyStreamId;
      await readers.get(id)?.cancel();
      readers.delete(id);
      return null;
    },
  };
}
