import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeTransport, type FakeTransport } from '../../host/fakeTransport';
import { setTransport } from '../../host/transport';
import { HttpDebugTrace } from '../debug-trace/httpTrace';
import { BodyReadAhead, READ_AHEAD_BYTES } from './bodyReadAhead';
import type { EventBatch } from './eventStream';
import { createHttpHandlers, type BodyReader, type HttpBridgeContext } from './httpBridge';
import { RpcDispatcher, registerHttpHandlers, type HttpHandlers } from '../sandbox/rpc';
import { diagnosticError } from './diagnostics';
import { buildRequestRecord, encodeMultipart } from './requestRecord';
import { formatNetworkPermissionBlocked, urlParts } from './networkErrors';
import { isAllowedNetworkUrl, networkAccessFromPermissions, normalizeScheme } from './permissions';

type Answer = (cmd: string, args: Record<string, unknown>) => unknown;

function install(answer: Answer): FakeTransport {
  const transport = fakeTransport(answer);
  setTransport(transport);
  return transport;
}

function context(controller = new AbortController()): HttpBridgeContext & { readers: Map<string, BodyReader> } {
  const readers = new Map<string, BodyReader>();
  return {
    instanceId: 'ext/a#1',
    permissions: ['network'],
    signal: controller.signal,
    readers,
    trackBodyReader: (id, reader) => void readers.set(id, reader),
    forgetBodyReader: (id) => void readers.delete(id),
    bodyReader: (id) => readers.get(id),
  };
}

const quiet = { warn: () => undefined };

/** A shell service whose send fails, and a host fallback that serves `chunks`. */
function shellFailsHostServes(chunks: number[][], head: Record<string, unknown> = {}): Answer {
  return (cmd) => {
    switch (cmd) {
      case 'plugin:http|fetch':
        return 7;
      case 'plugin:http|fetch_send':
        return new Error('error sending request');
      case 'extension_http_fallback_request':
        return { status: 200, statusText: 'OK', url: 'https://h/p', headers: [['content-type', 'text/plain']], bodyStreamId: 'b-1', ...head };
      case 'extension_http_fallback_read_body':
        return chunks.shift() ?? [1];
      default:
        return null;
    }
  };
}

/** Every read of a body up to its end: the strings (or event batches) read. */
async function readAll(handlers: ReturnType<typeof createHttpHandlers>, read: Record<string, unknown>, ctx: HttpBridgeContext): Promise<string[]> {
  const values: string[] = [];
  for (;;) {
    const chunk = await handlers.bodyRead(read, ctx);
    if (chunk.value !== undefined) values.push(chunk.value as string);
    if (chunk.done) return values;
  }
}

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

describe('request record', () => {
  it('drops headers a page may not set and asks for no origin', () => {
    const record = buildRequestRecord({
      url: 'https://h/p',
      method: 'post',
      headers: [['Host', 'x'], ['Content-Length', '3'], ['Sec-Fetch-Mode', 'cors'], ['Proxy-Authorization', 'p'], ['X-A', '1'], ['x-a', '2']],
      body: { bodyType: 'text', text: '' },
    });
    expect(record).toEqual({
      method: 'POST',
      url: 'https://h/p',
      headers: [['x-a', '1, 2'], ['content-type', 'text/plain;charset=UTF-8'], ['origin', '']],
      data: null,
      connectTimeout: 10000,
    });
    const withOrigin = buildRequestRecord({ url: 'https://h/', method: 'GET', headers: [['Origin', 'https://o']], body: { bodyType: 'empty' } });
    expect(withOrigin.headers).toEqual([['origin', 'https://o']]);
  });

  it('refuses a body on GET and HEAD', () => {
    expect(() => buildRequestRecord({ url: 'https://h/', method: 'head', headers: [], body: { bodyType: 'json', text: '{}' } })).toThrow(
      'fetch HEAD request cannot have body type=json',
    );
  });

  it('encodes form data with the given or a generated boundary', () => {
    const fields = [
      { fieldType: 'text' as const, name: 'a"b', value: 'v' },
      { fieldType: 'blob' as const, name: 'f', bytes: [1, 2], type: '' },
    ];
    const own = encodeMultipart(fields, 'multipart/form-data; boundary=abc');
    expect(own.contentType).toBe('multipart/form-data; boundary=abc');
    const text = new TextDecoder().decode(own.bytes);
    expect(text).toBe(
      '--abc\r\nContent-Disposition: form-data; name="a%22b"\r\n\r\nv\r\n' +
        '--abc\r\nContent-Disposition: form-data; name="f"; filename="blob"\r\nContent-Type: application/octet-stream\r\n\r\n\x01\x02\r\n' +
        '--abc--\r\n',
    );
    expect(encodeMultipart(fields, undefined).contentType).toMatch(/^multipart\/form-data; boundary=----extension-formdata-[0-9a-z]+$/);
    expect(encodeMultipart(fields, 'multipart/form-data; ').contentType).toMatch(/^multipart\/form-data; boundary=----extension-formdata-/);
  });
});

describe('http bridge', () => {
  it('repeats a request the shell could not send through the host and streams its body', async () => {
    const transport = install(shellFailsHostServes([[104, 105, 0]]));
    const handlers = createHttpHandlers(quiet);
    const ctx = context();
    const head = await handlers.request({ url: 'https://h/p', method: 'GET', headers: [['Host', 'h']], body: { bodyType: 'empty' } }, ctx);
    expect(head).toMatchObject({ status: 200, statusText: 'OK', headers: [['content-type', 'text/plain']], finalUrl: 'https://h/p' });
    const fallback = transport.calls.find((c) => c.cmd === 'extension_http_fallback_request')!;
    const shell = transport.calls.find((c) => c.cmd === 'plugin:http|fetch')!;
    expect(fallback.args.request).toEqual(shell.args.clientConfig);
    expect(fallback.args.request).toMatchObject({ connectTimeout: 10000, headers: [['origin', '']] });
    expect(transport.calls.some((c) => c.cmd === 'plugin:http|fetch_cancel')).toBe(true);

    // The body's end was known by then: it comes with the last chunk.
    expect(await handlers.bodyRead({ bodyStreamId: head.bodyStreamId }, ctx)).toEqual({ done: true, value: 'hi' });
    expect(ctx.readers.size).toBe(0);
    await expect(handlers.bodyRead({ bodyStreamId: head.bodyStreamId }, ctx)).rejects.toThrow(
      `fetch body stream not found: ${head.bodyStreamId}`,
    );
  });

  it('sends chunks as strings: bytes one character each, text decoded across chunk ends', async () => {
    // "é" is 0xc3 0xa9: the first chunk ends inside it; 0xff is no UTF-8 at all.
    install(shellFailsHostServes([[0x63, 0xc3, 0], [0xa9, 0], [0xff, 0xc3, 0], [1]]));
    const handlers = createHttpHandlers(quiet);
    const ctx = context();
    const head = await handlers.request({ url: 'https://h/p', method: 'GET', headers: [], body: { bodyType: 'empty' } }, ctx);
    const text = { bodyStreamId: head.bodyStreamId, as: 'text' };
    // The dangling 0xc3 is told at the end, as a browser's text() would.
    expect((await readAll(handlers, text, ctx)).join('')).toBe('cé\ufffd\ufffd');

    install(shellFailsHostServes([[0x00, 0x89, 0xff, 0x22, 0]]));
    const png = await handlers.request({ url: 'https://h/p', method: 'GET', headers: [], body: { bodyType: 'empty' } }, ctx);
    expect((await readAll(handlers, { bodyStreamId: png.bodyStreamId }, ctx)).join('')).toBe('\u0000\u0089\u00ff"');
  });

  it('hands a read every chunk that came since the read before, and the end with the last of them', async () => {
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (const part of ['a', 'b', 'c']) controller.enqueue(new TextEncoder().encode(part));
        controller.close();
      },
    });
    expect(await new BodyReadAhead(body.getReader()).next({ as: 'text' }, 1000)).toEqual({ done: true, value: 'abc' });
  });

  // An event stream's chunks are projected as they arrive; its bytes count all the same.
  const EVENT = 'data: {"d":""}\n\n';
  it.each([
    { as: 'bytes', chunk: () => new Uint8Array(64 * 1024), bytesRead: (value: unknown) => (value as string).length },
    {
      as: 'events',
      chunk: () => new TextEncoder().encode(EVENT.repeat((64 * 1024) / EVENT.length)),
      bytesRead: (value: unknown) => (value as EventBatch).events * EVENT.length,
    },
  ])('reads no further ahead than its limit while no read comes ($as)', async ({ as, chunk: makeChunk, bytesRead }) => {
    let pulled = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulled++;
        controller.enqueue(makeChunk());
      },
    });
    const ahead = new BodyReadAhead(body.getReader());
    const params = { as, pick: { fields: { d: 'd' } } };
    const first = await ahead.next(params, 1000);
    expect(first).toMatchObject({ done: false });
    const read = bytesRead((first as { value: unknown }).value);
    expect(read).toBeLessThanOrEqual(READ_AHEAD_BYTES + 64 * 1024);
    const chunk = 64 * 1024;
    await vi.waitFor(() => expect(pulled * chunk).toBeGreaterThanOrEqual(read + READ_AHEAD_BYTES));
    await new Promise((resolve) => setTimeout(resolve, 50));
    // The stream itself may ask for one more to fill its own queue.
    expect(pulled * chunk).toBeLessThanOrEqual(read + READ_AHEAD_BYTES + 2 * chunk);
    // What was held comes with the next read.
    expect(bytesRead((await ahead.next(params, 1000) as { value: unknown }).value)).toBeGreaterThanOrEqual(READ_AHEAD_BYTES);
    await ahead.cancel();
  });

  it('reads an event stream as the picked fields of its events', async () => {
    const bytes = (text: string) => [...new TextEncoder().encode(text), 0];
    install(shellFailsHostServes([bytes('data: {"d":"a"}\n\ndata: {"d"'), bytes(':"b"}\n\ndata: {"d":"c"}'), [1]]));
    const handlers = createHttpHandlers(quiet);
    const ctx = context();
    const head = await handlers.request({ url: 'https://h/p', method: 'GET', headers: [], body: { bodyType: 'empty' } }, ctx);
    const read = { bodyStreamId: head.bodyStreamId, as: 'events', pick: { fields: { text: 'd' } } };
    const batches = (await readAll(handlers, read, ctx)) as unknown as EventBatch[];
    expect(batches.map((b) => b.fields.text ?? '').join('')).toBe('abc');
    expect(batches.reduce((sum, b) => sum + b.events, 0)).toBe(3);
  });

  it('ends an event stream at its stop event and cancels the rest of the body', async () => {
    const bytes = (text: string) => [...new TextEncoder().encode(text), 0];
    // The body goes on after its stop event and never ends.
    const chunks = [bytes('data: {"d":"a"}\n\ndata: [DONE]\n\ndata: {"d":"b"}\n\n')];
    const transport = install((cmd, args) =>
      cmd === 'extension_http_fallback_read_body' ? (chunks.shift() ?? new Promise(() => undefined)) : shellFailsHostServes([])(cmd, args),
    );
    const handlers = createHttpHandlers(quiet);
    const ctx = context();
    const head = await handlers.request({ url: 'https://h/p', method: 'GET', headers: [], body: { bodyType: 'empty' } }, ctx);
    const read = { bodyStreamId: head.bodyStreamId, as: 'events', pick: { fields: { text: 'd' }, stop: '[DONE]' } };
    expect(await handlers.bodyRead(read, ctx)).toEqual({ done: true, value: { fields: { text: 'a' }, events: 2, stopped: true } });
    expect(ctx.readers.size).toBe(0);
    await vi.waitFor(() => expect(transport.calls.some((c) => c.cmd === 'extension_http_fallback_cancel_body')).toBe(true));
  });

  it('reads a success as events for a request that asks, sending its items and cancelling the rest at an ending field', async () => {
    const bytes = (text: string) => [...new TextEncoder().encode(text), 0];
    // The body goes on after the error and never ends.
    let release: (chunk: number[]) => void = () => undefined;
    const later = new Promise<number[]>((resolve) => (release = resolve));
    const chunks: Array<number[] | Promise<number[]>> = [bytes('data: {"d":"a"}\n\n'), later];
    const transport = install((cmd, args) =>
      cmd === 'extension_http_fallback_read_body' ? (chunks.shift() ?? new Promise(() => undefined)) : shellFailsHostServes([])(cmd, args),
    );
    const dispatcher = new RpcDispatcher();
    registerHttpHandlers(dispatcher, createHttpHandlers(quiet) as unknown as HttpHandlers);
    const emitted: unknown[] = [];
    dispatcher.registerMethods({ 'capability.emit': { handler: (params) => void emitted.push((params as { data: unknown }).data) } });
    const ctx = { ...context(), requestId: 1, extensionId: 'ext/a', trackDatabase: () => undefined, ownsDatabase: () => false, forgetDatabase: () => undefined };
    const running = dispatcher.callFrom(ctx, 'http.request', {
      url: 'https://h/p',
      method: 'GET',
      headers: [],
      body: { bodyType: 'empty' },
      events: { pick: { fields: { text: 'd', error: 'e' } }, item: { type: 'text', text: '' }, grow: { text: 'text' }, until: ['error'], streamId: 's1' },
    });
    await vi.waitFor(() => expect(emitted).toEqual([{ type: 'text', text: 'a' }]));
    release(bytes('data: {"d":"b"}\n\ndata: {"e":"quota"}\n\ndata: {"d":"c"}\n\n'));
    const answer = await running;
    expect(answer).toMatchObject({ status: 200, events: { fields: { error: 'quota' }, events: 3 } });
    expect(answer).not.toHaveProperty('bodyStreamId');
    expect(answer).not.toHaveProperty('events.item');
    // The failed read's item goes back with the answer, not out.
    expect(emitted).toHaveLength(1);
    expect(ctx.readers.size).toBe(0);
    await vi.waitFor(() => expect(transport.calls.some((c) => c.cmd === 'extension_http_fallback_cancel_body')).toBe(true));
  });

  it('fails a body that stalls for 30 s and cancels the host body', async () => {
    vi.useFakeTimers();
    const transport = install((cmd, args) =>
      cmd === 'extension_http_fallback_read_body' ? new Promise(() => undefined) : shellFailsHostServes([])(cmd, args),
    );
    const handlers = createHttpHandlers(quiet);
    const ctx = context();
    const head = await handlers.request({ url: 'https://h/p', method: 'GET', headers: [], body: { bodyType: 'empty' } }, ctx);
    const read = handlers.bodyRead({ bodyStreamId: head.bodyStreamId }, ctx);
    const outcome = expect(read).rejects.toThrow(`fetch body stream ${head.bodyStreamId} timed out after 30000ms waiting for data`);
    await vi.advanceTimersByTimeAsync(30_000);
    await outcome;
    expect(transport.calls.filter((c) => c.cmd === 'extension_http_fallback_cancel_body')).toEqual([
      { cmd: 'extension_http_fallback_cancel_body', args: { bodyStreamId: 'b-1' } },
    ]);
  });

  it('cancels a body left unread past the idle limit', async () => {
    vi.useFakeTimers();
    const transport = install(shellFailsHostServes([]));
    const handlers = createHttpHandlers(quiet);
    const ctx = context();
    const head = await handlers.request({ url: 'https://h/p', method: 'GET', headers: [], body: { bodyType: 'empty' } }, ctx);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(ctx.readers.has(head.bodyStreamId!)).toBe(false);
    expect(transport.calls.some((c) => c.cmd === 'extension_http_fallback_cancel_body')).toBe(true);
  });

  it('aborting while the host request runs cancels it by its id', async () => {
    let release: (v: unknown) => void = () => undefined;
    const transport = install((cmd, args) =>
      cmd === 'extension_http_fallback_request'
        ? new Promise((resolve) => (release = resolve))
        : shellFailsHostServes([])(cmd, args),
    );
    const controller = new AbortController();
    const handlers = createHttpHandlers(quiet);
    const pending = handlers.request({ url: 'https://h/p', method: 'GET', headers: [], body: { bodyType: 'empty' } }, context(controller));
    await vi.waitFor(() => expect(transport.calls.some((c) => c.cmd === 'extension_http_fallback_request')).toBe(true));
    controller.abort();
    release({ status: 200, statusText: 'OK', url: '', headers: [], bodyStreamId: 'b-9' });
    await expect(pending).rejects.toThrow('Request cancelled');
    const requestId = transport.calls.find((c) => c.cmd === 'extension_http_fallback_request')!.args.requestId;
    expect(transport.calls).toContainEqual({ cmd: 'extension_http_fallback_cancel_request', args: { requestId } });
    expect(transport.calls).toContainEqual({ cmd: 'extension_http_fallback_cancel_body', args: { bodyStreamId: 'b-9' } });
  });

  it.each([
    [{ status: 204 }, null],
    [{ status: 101 }, 'Unsupported HTTP response status: 101'],
    [{ bodyStreamId: null }, 'Extension HTTP fallback response missing body stream for GET 200'],
  ])('host head %j', async (head, failure) => {
    install(shellFailsHostServes([], head));
    const handlers = createHttpHandlers(quiet);
    const pending = handlers.request({ url: 'https://h/p', method: 'GET', headers: [], body: { bodyType: 'empty' } }, context());
    if (failure) await expect(pending).rejects.toThrow(failure);
    else expect((await pending).bodyStreamId).toBeUndefined();
  });

  it('refuses URLs other than http and https and bad markers', async () => {
    install(shellFailsHostServes([[7]]));
    const handlers = createHttpHandlers(quiet);
    await expect(handlers.request({ url: 'file:///etc/passwd', method: 'GET', headers: [], body: { bodyType: 'empty' } }, context())).rejects.toThrow(
      'Invalid network URL for http.request',
    );
    const ctx = context();
    const head = await handlers.request({ url: 'https://h/p', method: 'GET', headers: [], body: { bodyType: 'empty' } }, ctx);
    await expect(handlers.bodyRead({ bodyStreamId: head.bodyStreamId }, ctx)).rejects.toThrow(
      'Invalid extension HTTP fallback body chunk marker: 7',
    );
  });

  it('records the exchange in an open trace, without secrets', async () => {
    install(shellFailsHostServes([[...new TextEncoder().encode('{"token":"t","ok":1}'), 0]], { headers: [['content-type', 'application/json'], ['set-cookie', 'c']] }));
    const trace = new HttpDebugTrace();
    const handlers = createHttpHandlers({ ...quiet, traceOf: () => trace });
    const ctx = context();
    const head = await handlers.request(
      {
        url: 'https://u:pw@h/p?api_key=x&q=1',
        method: 'post',
        headers: [['Authorization', 'Bearer t'], ['X-Subscription-Key', 'k']],
        body: { bodyType: 'text', text: '{"api_key":"k"} mail a@b.example' },
      },
      ctx,
    );
    await readAll(handlers, { bodyStreamId: head.bodyStreamId }, ctx);
    const [entry] = trace.http;
    expect(entry.request).toEqual({
      method: 'POST',
      url: 'https://u:[REDACTED]@h/p?api_key=[REDACTED]&q=1',
      headers: { authorization: '[REDACTED]', 'x-subscription-key': '[REDACTED]' },
      body: { bodyType: 'text', sizeBytes: 32, textPreview: '{"api_key":"[REDACTED]"} mail [REDACTED]' },
    });
    expect(entry.response?.headers['set-cookie']).toBe('[REDACTED]');
    expect(entry.response?.body).toEqual({ bodyType: 'stream', sizeBytes: 20, contentType: 'application/json', value: { token: '[REDACTED]', ok: 1 } });
  });

  it('changes nothing without an open trace', async () => {
    install(shellFailsHostServes([]));
    const trace = new HttpDebugTrace();
    const handlers = createHttpHandlers({ ...quiet, traceOf: () => undefined });
    await handlers.request({ url: 'https://h/p', method: 'GET', headers: [], body: { bodyType: 'empty' } }, context());
    expect(trace.http).toEqual([]);
  });
});

describe('dictionary request diagnostics', () => {
  function recorder() {
    const lines: Array<{ level: string; message: string; detail: Record<string, unknown> }> = [];
    const push = (level: string) => (message: string, detail: string) => void lines.push({ level, message, detail: JSON.parse(detail) });
    return { lines, log: { info: push('info'), error: push('error') } };
  }
  const summary = {
    method: 'POST',
    scheme: 'https',
    host: 'h:8443',
    path: '/jsonapi',
    bodyType: 'formdata',
    bodyBytes: 3 + 4 + 2,
    headerKeys: ['authorization', 'x-a'],
    connectTimeoutMs: 10000,
  };

  it('logs the start and the answer of the dictionary extension, without query or values', async () => {
    install(shellFailsHostServes([], { url: 'https://h:8443/final' }));
    const { lines, log } = recorder();
    const handlers = createHttpHandlers({ ...quiet, diagnosticsLog: log });
    const ctx = { ...context(), instanceId: 'extension:official/velnor.youdao-dictionary#default' };
    await handlers.request(
      {
        url: 'https://h:8443/jsonapi?q=SECRET',
        method: 'post',
        headers: [['X-A', '1'], ['Authorization', 'SECRET'], ['x-a', '2']],
        body: { bodyType: 'formdata', fields: [{ fieldType: 'text', name: 'q', value: 'hé' }, { fieldType: 'blob', name: 'f', bytes: [1, 2, 3, 4], type: '' }, { fieldType: 'text', name: 'r', value: 'ok' }] },
      },
      ctx,
    );
    const id = ctx.instanceId;
    expect(lines.map((l) => [l.level, l.message])).toEqual([
      ['info', `[extension-host] http.request start for ${id}:`],
      ['info', `[extension-host] http.request ok for ${id}:`],
    ]);
    expect(lines[0].detail).toEqual(summary);
    expect(lines[1].detail).toMatchObject({ ...summary, status: 200, statusText: 'OK', finalHost: 'h:8443', finalPath: '/final', hasBodyStream: true });
    expect(typeof lines[1].detail.elapsedMs).toBe('number');
    expect(JSON.stringify(lines)).not.toContain('SECRET');
  });

  it("logs a failed request to the dictionary's API host from any instance, with the error", async () => {
    install((cmd) => (cmd === 'plugin:http|fetch' ? new Error('no client') : null));
    const { lines, log } = recorder();
    const handlers = createHttpHandlers({ ...quiet, diagnosticsLog: log });
    await expect(
      handlers.request({ url: 'https://dict.youdao.com/jsonapi', method: 'GET', headers: [], body: { bodyType: 'empty' } }, context()),
    ).rejects.toThrow('no client');
    expect(lines.map((l) => l.level)).toEqual(['info', 'error']);
    expect(lines[1].message).toBe('[extension-host] http.request diagnostics for ext/a#1:');
    expect(lines[1].detail).toMatchObject({
      host: 'dict.youdao.com',
      bodyType: 'empty',
      bodyBytes: 0,
      aborted: false,
      error: { type: 'Error', message: 'no client' },
    });
  });

  it.each([
    [new Error('a', { cause: new TypeError('b') }), { type: 'Error', message: 'a', cause: { type: 'TypeError', message: 'b' } }],
    [new Error('a', { cause: { code: 7 } }), { type: 'Error', message: 'a', cause: { code: 7 } }],
    [new Error('a', { cause: 10n }), { type: 'Error', message: 'a', cause: '10' }],
    ['plain', { type: 'string', message: 'plain' }],
  ])('describes the error %s with its cause', (error, described) => {
    expect(diagnosticError(error)).toEqual(described);
  });

  it('logs nothing for other extensions and hosts', async () => {
    install(shellFailsHostServes([]));
    const { lines, log } = recorder();
    const handlers = createHttpHandlers({ ...quiet, diagnosticsLog: log });
    await handlers.request({ url: 'https://youdao.com.example/p', method: 'GET', headers: [], body: { bodyType: 'empty' } }, context());
    expect(lines).toEqual([]);
  });
});

describe('network permissions and messages', () => {
  it('derives access and checks schemes', () => {
    expect(networkAccessFromPermissions(['network'])).toEqual({ mode: 'unrestricted' });
    expect(networkAccessFromPermissions(['storage'])).toEqual({ mode: 'deny' });
    expect(normalizeScheme(' HTTPS: ')).toBe('https');
    expect(normalizeScheme('1x')).toBeNull();
    expect(isAllowedNetworkUrl('ftp://h/')).toBe(false);
    expect(isAllowedNetworkUrl('ftp://h/', ['ftp'])).toBe(true);
  });

  it('formats a blocked redirect as three lines', () => {
    expect(
      formatNetworkPermissionBlocked({
        kind: 'NetworkPermissionBlocked',
        reason: 'redirect-url-not-allowed',
        initialUrl: urlParts('https://a.example:8443/start?k=1'),
        blockedUrl: { scheme: 'unknown', host: 'invalid-url', path: '' },
      }),
    ).toBe(
      'Network request was blocked by the native network policy after a redirect.\n' +
        'Request: https://a.example:8443/start\nRedirected to: invalid-url',
    );
  });
});
