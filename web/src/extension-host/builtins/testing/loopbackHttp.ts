// Test harness: the sandbox's `http.*` methods served by Node's fetch, for
// loopback addresses only, so a built-in runs its real requests against a
// local server or stub and can never reach the internet.
import type { HttpHandlers } from '../../sandbox/rpc';
import { buildRequestRecord, type SandboxHttpRequest } from '../../network/requestRecord';

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

export function loopbackHttpHandlers(): HttpHandlers {
  const readers = new Map<string, ReadableStreamDefaultReader<Uint8Array>>();
  let next = 0;
  return {
    async request(params) {
      const url = new URL((params as SandboxHttpRequest).url);
      if (!LOOPBACK.has(url.hostname)) throw new Error(`The test harness refuses ${url.hostname}: only loopback hosts are served`);
      // The same record the host's HTTP clients get: headers merged, body encoded.
      const record = buildRequestRecord(params as SandboxHttpRequest);
      const headers = new Headers(record.headers.filter(([name]) => name !== 'origin'));
      const body = record.data ? Uint8Array.from(record.data) : undefined;
      const response = await fetch(url, { method: record.method, headers, body });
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
