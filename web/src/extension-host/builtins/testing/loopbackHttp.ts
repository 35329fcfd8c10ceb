// Test harness: the sandbox's `http.*` methods served by Node's fetch, for
// loopback addresses only, so a built-in runs its real requests against a
// local server or stub and can never reach the internet.
import type { HttpHandlers } from '../../sandbox/rpc';
import { bytesOfBinaryText } from '../../network/binaryText';
import { BODY_CHUNK_WAIT_MS, BodyReadAhead } from '../../network/bodyReadAhead';
import { buildRequestRecord, type SandboxHttpRequest } from '../../network/requestRecord';

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

export function loopbackHttpHandlers(): HttpHandlers {
  const readers = new Map<string, BodyReadAhead>();
  let next = 0;
  return {
    async request(params) {
      const url = new URL((params as SandboxHttpRequest).url);
      if (!LOOPBACK.has(url.hostname)) throw new Error(`The test harness refuses ${url.hostname}: only loopback hosts are served`);
      // The same record the host's HTTP clients get: headers merged, body encoded.
      const record = buildRequestRecord(params as SandboxHttpRequest);
      const headers = new Headers(record.headers.filter(([name]) => name !== 'origin'));
      const body = record.dataText ?? (record.dataBase64 !== undefined ? bytesOfBinaryText(atob(record.dataBase64)) : record.data ? Uint8Array.from(record.data) : undefined);
      const response = await fetch(url, { method: record.method, headers, body });
      const bodyStreamId = `b${++next}`;
      readers.set(bodyStreamId, new BodyReadAhead(response.body!.getReader()));
      return { status: response.status, statusText: response.statusText, headers: [...response.headers], bodyStreamId, finalUrl: response.url };
    },
    async bodyRead(params) {
      const id = (params as { bodyStreamId: string }).bodyStreamId;
      const body = readers.get(id);
      if (!body) return { done: true };
      // The same chunk strings, read ahead the same way, as the host's bridge.
      const chunk = await body.next(params, BODY_CHUNK_WAIT_MS);
      if (chunk === 'timeout') throw new Error(`fetch body stream ${id} timed out after ${BODY_CHUNK_WAIT_MS}ms waiting for data`);
      if (chunk.done) readers.delete(id);
      return chunk;
    },
    async bodyCancel(params) {
      const id = (params as { bodyStreamId: string }).bodyStreamId;
      await readers.get(id)?.cancel();
      readers.delete(id);
      return null;
    },
  };
}
