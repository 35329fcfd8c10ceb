// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';

import { parseManifest, type ExtensionManifest } from '../manifest';
import { sampleManifest } from '../__fixtures__/manifests';
import { newQuickJSWASMModuleFromVariant } from 'quickjs-emscripten-core';
import releaseSyncVariant from '@jitl/quickjs-wasmfile-release-sync';

import { channelEndpoint } from './endpoints';
import { InstanceHost } from './instanceHost';
import { DEFAULT_LIMITS, type SandboxEndpoint } from './protocol';
import { RpcDispatcher, registerHttpHandlers } from './rpc';

function manifest(permissions: string[]): ExtensionManifest {
  const parsed = parseManifest(sampleManifest({ permissions }));
  if (!parsed.ok) throw new Error(parsed.error);
  return parsed.manifest;
}

const hosts: InstanceHost[] = [];
afterEach(async () => {
  await Promise.all(hosts.splice(0).map((h) => h.terminate()));
});

function startHost(
  code: string,
  options: { permissions?: string[]; dispatcher?: RpcDispatcher; endpoint?: () => SandboxEndpoint; onTerminated?: (r: string) => void; startTimeoutMs?: number } = {},
) {
  const dispatcher = options.dispatcher ?? new RpcDispatcher();
  const host = new InstanceHost({
    instanceId: 'extension:community/sample.translate#a1',
    extensionId: 'extension:community/sample.translate',
    manifest: manifest(options.permissions ?? []),
    code,
    dispatcher,
    createEndpoint: options.endpoint ?? (() => channelEndpoint()),
    onTerminated: options.onTerminated,
    startTimeoutMs: options.startTimeoutMs,
  });
  hosts.push(host);
  return { host, dispatcher };
}

const ECHO = `velnor.on('capability.run', (p) => ({ type: 'text', value: p.input }));`;

describe('sandbox calls', () => {
  it('runs a guest handler and returns its value, sync or async', async () => {
    const { host } = startHost(`
      velnor.on('capability.run', (p) => ({ type: 'text', value: p.input.toUpperCase() }));
      velnor.on('slow', async (p) => { await null; return p.n * 2; });
    `);
    await expect(host.call('capability.run', { input: 'hola' }, 1000)).resolves.toEqual({ type: 'text', value: 'HOLA' });
    await expect(host.call('slow', { n: 21 }, 1000)).resolves.toBe(42);
    expect(host.getStatus().state).toBe('active');
  });

  it('reports guest errors and unknown methods by message', async () => {
    const { host } = startHost(`velnor.on('bad', () => { throw new TypeError('nope'); });`);
    await expect(host.call('bad', {}, 1000)).rejects.toMatchObject({ message: 'nope', name: 'TypeError' });
    await expect(host.call('missing', {}, 1000)).rejects.toThrow('Extension has no handler for missing');
  });

  it('fails a start whose code throws', async () => {
    const { host } = startHost(`throw new Error('broken at load')`);
    await expect(host.ensureStarted()).rejects.toThrow('broken at load');
    expect(host.getStatus().state).toBe('failed');
  });

  it('interrupts an endless loop at the call deadline and keeps serving', async () => {
    const { host } = startHost(`${ECHO} velnor.on('spin', () => { while (true) {} });`);
    await host.ensureStarted();
    const began = Date.now();
    await expect(host.call('spin', {}, 500)).rejects.toThrow('Extension call timed out after 500 ms');
    expect(Date.now() - began).toBeLessThan(1000);
    await expect(host.call('capability.run', { input: 'next' }, 1000)).resolves.toEqual({ type: 'text', value: 'next' });
  });

  it('fails only the call that runs past the memory or stack limit', async () => {
    const { host } = startHost(`${ECHO}
      velnor.on('hog', () => { const all = []; for (;;) all.push(new ArrayBuffer(8 << 20)); });
      velnor.on('deep', () => { const f = (n) => f(n + 1) + 1; return f(0); });
    `);
    await expect(host.call('hog', {}, 10_000)).rejects.toThrow(/out of memory/);
    await expect(host.call('deep', {}, 10_000)).rejects.toThrow(/stack overflow/);
    await expect(host.call('capability.run', { input: 'alive' }, 1000)).resolves.toEqual({ type: 'text', value: 'alive' });
  }, 60_000);

  it('keeps the module memory within the limit whatever the guest allocates', async () => {
    const module = await newQuickJSWASMModuleFromVariant(releaseSyncVariant);
    const before = module.getWasmMemory().buffer.byteLength;
    const { host } = startHost(
      `${ECHO}
      velnor.on('buffers', () => { const all = []; for (;;) all.push(new ArrayBuffer(8 << 20)); });
      velnor.on('strings', () => { const all = []; for (let i = 0; ; i++) all.push('x'.repeat(4 << 20) + i); });`,
      { endpoint: () => channelEndpoint(async () => module) },
    );
    await expect(host.call('buffers', {}, 10_000)).rejects.toThrow(/out of memory/);
    await expect(host.call('strings', {}, 10_000)).rejects.toThrow(/out of memory/);
    const grown = module.getWasmMemory().buffer.byteLength - before;
    expect(grown).toBeLessThanOrEqual(DEFAULT_LIMITS.memoryBytes);
    await expect(host.call('capability.run', { input: 'alive' }, 1000)).resolves.toEqual({ type: 'text', value: 'alive' });
  }, 60_000);

  it('tears the worker down when the guest floods its job queue', async () => {
    const onTerminated = vi.fn();
    const { host } = startHost(
      `velnor.on('flood', async () => { const again = () => Promise.resolve().then(again); again(); await null; return 1; });`,
      { onTerminated },
    );
    await expect(host.call('flood', {}, 5000)).rejects.toThrow('Extension flooded its job queue');
    expect(onTerminated).toHaveBeenCalledWith('Extension flooded its job queue');
    expect(host.getStatus().state).toBe('failed');
  });

  it('starts afresh on the next call after a start that timed out', async () => {
    // The first worker never loads its runtime; the second one is sound.
    const stalled: Array<() => void> = [];
    let created = 0;
    const endpoint = () =>
      ++created === 1 ? channelEndpoint(() => new Promise((resolve) => stalled.push(() => resolve(newQuickJSWASMModuleFromVariant(releaseSyncVariant))))) : channelEndpoint();
    const { host } = startHost(ECHO, { endpoint, startTimeoutMs: 300 });
    await expect(host.call('capability.run', { input: 'first' }, 1000)).rejects.toThrow(`Extension ${host.instanceId} did not start in time`);
    expect(host.getStatus()).toEqual({ state: 'failed', pendingCalls: 0 });
    await expect(host.call('capability.run', { input: 'second' }, 1000)).resolves.toEqual({ type: 'text', value: 'second' });
    expect(created).toBe(2);
    // The stalled worker finishing late changes nothing.
    stalled.forEach((release) => release());
    await expect(host.call('capability.run', { input: 'third' }, 1000)).resolves.toEqual({ type: 'text', value: 'third' });
  });

  it('ends a start at once when the instance is stopped before it is ready', async () => {
    let created = 0;
    const endpoint = () => (++created === 1 ? channelEndpoint(() => new Promise(() => {})) : channelEndpoint());
    const { host } = startHost(ECHO, { endpoint, startTimeoutMs: 60_000 });
    const first = host.call('capability.run', { input: 'first' }, 1000);
    expect(host.getStatus().state).toBe('starting');
    await host.evict();
    await expect(first).rejects.toThrow('Extension instance was stopped');
    expect(host.getStatus().state).toBe('evicted');
    await expect(host.call('capability.run', { input: 'second' }, 1000)).resolves.toEqual({ type: 'text', value: 'second' });
  });
});

describe('sandbox transport', () => {
  it('never shows the secret to the guest', async () => {
    const { host, dispatcher } = startHost(`
      velnor.on('look', () => {
        const seen = [];
        const walk = (o, depth) => {
          if (!o || depth > 3) return;
          for (const k of Object.getOwnPropertyNames(o)) {
            let v; try { v = o[k]; } catch { continue; }
            if (typeof v === 'string') seen.push(v);
            else if (typeof v === 'object' || typeof v === 'function') walk(v, depth + 1);
          }
        };
        walk(globalThis, 0);
        return seen;
      });
    `);
    const strings = (await host.call('look', {}, 5000)) as string[];
    const secret = dispatcher.secretOf(host.instanceId)!;
    expect(secret).toMatch(/^[0-9a-f]{32}$/);
    expect(strings.some((s) => s.includes(secret))).toBe(false);
  });

  it('answers a request with a wrong secret "RPC auth failed"', async () => {
    const dispatcher = new RpcDispatcher();
    dispatcher.registerMethods({ ping: { handler: () => 'pong' } });
    // A worker that alters the secret of every request it sends.
    const tampering = (): SandboxEndpoint => {
      const inner = channelEndpoint();
      return {
        ...inner,
        addEventListener: (type: 'message' | 'error', listener: (event: never) => void) =>
          inner.addEventListener(type as 'message', (event: MessageEvent) => {
            const data = event.data;
            const forge = (m: { messageType?: string }) => (m?.messageType === 'rpc-request' ? { ...m, secret: 'f'.repeat(32) } : m);
            const forged = data?.type === 'batch' ? { ...data, messages: data.messages.map(forge) } : forge(data);
            (listener as (e: MessageEvent) => void)({ data: forged } as MessageEvent);
          }),
      };
    };
    const { host } = startHost(`velnor.on('call', () => velnor.rpc('ping', {}));`, { dispatcher, endpoint: tampering });
    await expect(host.call('call', {}, 2000)).rejects.toThrow('RPC auth failed');
  });

  it('sends what the guest sent in a turn in its order, before the call result', async () => {
    const dispatcher = new RpcDispatcher();
    const notes: unknown[] = [];
    dispatcher.registerMethods({ note: { handler: (p) => void notes.push(p) } });
    const seen: string[] = [];
    const watched = (): SandboxEndpoint => {
      const inner = channelEndpoint();
      const note = (m: { type?: string; messageType?: string; method?: string; message?: string; messages?: unknown[] }): void => {
        if (m.type === 'batch') m.messages!.forEach((each) => note(each as typeof m));
        else seen.push(m.messageType === 'rpc-request' ? `rpc ${m.method}` : m.type === 'log' ? `log ${m.message}` : String(m.type ?? m.messageType));
      };
      inner.addEventListener('message', (event: MessageEvent) => note(event.data));
      return inner;
    };
    const { host } = startHost(
      `velnor.on('turn', (p) => {
         console.log('a');
         velnor.rpc('note', { n: 1 });
         const cyclic = {};
         cyclic.self = cyclic;
         let refused = '';
         try { velnor.rpc('note', cyclic); } catch (e) { refused = e.name; }
         console.warn('b', refused);
         velnor.rpc('note', { n: 2 });
         if (p.fail) throw new Error('late');
         return 'done';
       });`,
      { dispatcher, endpoint: watched },
    );
    await expect(host.call('turn', { fail: true }, 2000)).rejects.toThrow('late');
    await expect(host.call('turn', {}, 2000)).resolves.toBe('done');
    const turn = ['log a', 'rpc note', 'log b TypeError', 'rpc note'];
    expect(seen.filter((s) => s !== 'ready')).toEqual([...turn, 'call-result', ...turn, 'call-result']);
    expect(notes).toEqual([{ n: 1 }, { n: 2 }, { n: 1 }, { n: 2 }]);
  });

  it('answers the requests of one turn in one crossing when they are ready together; one that waits holds none back', async () => {
    const dispatcher = new RpcDispatcher();
    let release: () => void = () => undefined;
    dispatcher.registerMethods({
      quick: { handler: (p) => p },
      slow: { handler: () => new Promise((resolve) => (release = () => resolve('late'))) },
      release: { handler: () => release() },
    });
    const crossings: string[] = [];
    const watched = (): SandboxEndpoint => {
      const inner = channelEndpoint();
      return {
        ...inner,
        postMessage: (message) => {
          const m = message as { type?: string; messageType?: string; messages?: unknown[] };
          if (m.type === 'responses') crossings.push(`together ${m.messages!.length}`);
          else if (m.messageType === 'rpc-response') crossings.push('alone');
          inner.postMessage(message);
        },
      };
    };
    const { host } = startHost(
      `velnor.on('both', () => Promise.all([velnor.rpc('quick', 1), velnor.rpc('quick', 2)]));
       velnor.on('mixed', async () => {
         const slow = velnor.rpc('slow', {});
         const quick = await velnor.rpc('quick', 3);
         // The slow answer comes only once the quick one has reached the guest.
         await velnor.rpc('release', {});
         return [quick, await slow];
       });`,
      { dispatcher, endpoint: watched },
    );
    await expect(host.call('both', {}, 2000)).resolves.toEqual([1, 2]);
    expect(crossings).toEqual(['together 2']);
    await expect(host.call('mixed', {}, 5000)).resolves.toEqual([3, 'late']);
    expect(crossings).toEqual(['together 2', 'alone', 'alone', 'alone']);
  });

  it('tells of a turn whose messages did not fit in memory and keeps serving', async () => {
    // A module of its own: what fits must not depend on the tests before.
    const module = await newQuickJSWASMModuleFromVariant(releaseSyncVariant);
    const logs: string[] = [];
    const host = new InstanceHost({
      instanceId: 'extension:community/sample.translate#a1',
      extensionId: 'extension:community/sample.translate',
      manifest: manifest([]),
      code: `velnor.on('say', (p) => {
        const line = 'x'.repeat(p.size);
        for (let i = 0; i < p.times; i++) console.log(line);
        return 'said';
      });`,
      dispatcher: new RpcDispatcher(),
      createEndpoint: () => channelEndpoint(async () => module),
      onLog: (_level, message) => logs.push(message.length > 100 ? `${message.length} characters` : message),
    });
    hosts.push(host);
    // Forty lines of a megabyte fit; joined for sending, they do not.
    await expect(host.call('say', { size: 1 << 20, times: 40 }, 10_000)).resolves.toBe('said');
    await expect(host.call('say', { size: 10, times: 1 }, 2000)).resolves.toBe('said');
    await vi.waitFor(() => expect(logs.at(-1)).toBe('xxxxxxxxxx'));
    expect(logs).toEqual(["sandbox core: the guest's messages of this turn were lost: out of memory", 'xxxxxxxxxx']);
  });

  it('checks permissions before a method runs', async () => {
    const request = vi.fn(async () => ({ status: 200, headers: [], bodyStreamId: null }));
    const dispatcher = new RpcDispatcher();
    registerHttpHandlers(dispatcher, { request, bodyRead: vi.fn(), bodyCancel: vi.fn() });
    const { host } = startHost(`velnor.on('get', () => fetch('https://example.test/').then((r) => r.status));`, { dispatcher });
    await expect(host.call('get', {}, 2000)).rejects.toThrow(
      `Extension ${host.instanceId} requires "network" permission to call http.request`,
    );
    expect(request).not.toHaveBeenCalled();
  });

  it('fetches through http.request and reads the body stream', async () => {
    // Text reads get the host's decoded text, its last characters possibly with the end.
    const chunks = [{ value: 'hé' }, { value: 'll' }, { done: true, value: 'o' }];
    const dispatcher = new RpcDispatcher();
    const bodyRead = vi.fn(async () => chunks.shift());
    const request = vi.fn(async (_params: unknown, _context: unknown) => ({ status: 201, statusText: 'Created', headers: [['Content-Type', 'text/plain']], bodyStreamId: 'b1', finalUrl: 'https://x.test/final' }));
    registerHttpHandlers(dispatcher, { request, bodyRead, bodyCancel: vi.fn() });
    const { host } = startHost(
      `velnor.on('get', async () => {
         const r = await fetch('https://x.test/', { method: 'post', headers: { A: '1' }, body: 'hi' });
         return { status: r.status, ok: r.ok, url: r.url, type: r.headers.get('content-type'), text: await r.text() };
       });
       velnor.on('bad', () => fetch('https://x.test/', { body: 'x' }));`,
      { dispatcher, permissions: ['network'] },
    );
    await expect(host.call('get', {}, 2000)).resolves.toEqual({ status: 201, ok: true, url: 'https://x.test/final', type: 'text/plain', text: 'héllo' });
    expect(request.mock.calls[0][0]).toEqual({ url: 'https://x.test/', method: 'POST', headers: [['A', '1']], body: { bodyType: 'text', text: 'hi' } });
    expect(bodyRead).toHaveBeenCalledWith({ bodyStreamId: 'b1', as: 'text' }, expect.anything());
    await expect(host.call('bad', {}, 2000)).rejects.toThrow('fetch GET request cannot have body type=text');
  });

  it('reads bytes from one-character-per-byte chunks and locks a body to one reader', async () => {
    const chunks = [{ value: '\u0000\u00ff' }, { value: '\u00c3\u00a9' }, { done: true }];
    const dispatcher = new RpcDispatcher();
    const bodyRead = vi.fn(async () => chunks.shift());
    const request = vi.fn(async () => ({ status: 200, headers: [], bodyStreamId: 'b2' }));
    registerHttpHandlers(dispatcher, { request, bodyRead, bodyCancel: vi.fn() });
    const { host } = startHost(
      `velnor.on('get', async () => {
         const r = await fetch('https://x.test/');
         const reader = r.body.getReader();
         let locked = '';
         try { await r.text(); } catch (e) { locked = e.message; }
         const parts = [];
         for (;;) { const p = await reader.read(); if (p.done) break; parts.push(p.value instanceof Uint8Array, Array.from(p.value)); }
         return { parts, locked, used: r.bodyUsed, text: velnor.utf8.decode([104, 0xc3, 0xa9]), broken: velnor.utf8.decode([0xff, 104]).length };
       });`,
      { dispatcher, permissions: ['network'] },
    );
    await expect(host.call('get', {}, 2000)).resolves.toEqual({
      parts: [true, [0, 255], true, [0xc3, 0xa9]],
      locked: 'ReadableStream is locked',
      used: true,
      text: 'hé',
      broken: 2,
    });
    expect(bodyRead).toHaveBeenCalledWith({ bodyStreamId: 'b2', as: 'bytes' }, expect.anything());
  });

  it('sends request bodies in the shapes the network bridge reads', async () => {
    const request = vi.fn(async (_params: unknown, _context: unknown) => ({ status: 204, headers: [], bodyStreamId: null }));
    const dispatcher = new RpcDispatcher();
    registerHttpHandlers(dispatcher, { request, bodyRead: vi.fn(), bodyCancel: vi.fn() });
    const { host } = startHost(
      `velnor.on('send', async () => {
         await fetch('https://x.test/', { method: 'POST', body: { a: 1 } });
         await fetch('https://x.test/', { method: 'POST', body: velnor.body.searchParams({ q: 'a b', n: 2 }) });
         await fetch('https://x.test/', { method: 'POST', body: new Uint8Array([1, 2]) });
         await fetch('https://x.test/', { method: 'PUT', body: velnor.body.blob([3], 'image/png') });
         return 'sent';
       });`,
      { dispatcher, permissions: ['network'] },
    );
    await expect(host.call('send', {}, 2000)).resolves.toBe('sent');
    expect(request.mock.calls.map(([params]) => (params as { body: unknown }).body)).toEqual([
      { bodyType: 'json', text: '{"a":1}' },
      { bodyType: 'urlsearchparams', text: 'q=a+b&n=2' },
      { bodyType: 'bytes', bytes: [1, 2] },
      { bodyType: 'blob', bytes: [3], type: 'image/png' },
    ]);
  });

  // Long text crosses beside the JSON when it is of one byte a character; every other text as JSON.
  const oneByteText = Array.from({ length: 70_000 }, (_, i) => String.fromCharCode((i * 7) % 256)).join('');
  it.each([
    ['long text of every byte value, U+0000 among them', oneByteText],
    ['long one-byte text without U+0000', oneByteText.replaceAll('\u0000', 'x')],
    ['long text with U+0100 and U+0000', `${oneByteText}\u0100€`],
    ['long text with U+0100 and no U+0000', `${oneByteText.replaceAll('\u0000', '')}\u0100`],
    ['short text', '\u0000\u0100\xff'],
  ])('carries %s into a call and out in request bodies unchanged', async (_, text) => {
    const request = vi.fn(async (_params: unknown, _context: unknown) => ({ status: 204, headers: [], bodyStreamId: null }));
    const dispatcher = new RpcDispatcher();
    registerHttpHandlers(dispatcher, { request, bodyRead: vi.fn(), bodyCancel: vi.fn() });
    const { host } = startHost(
      `velnor.on('send', async (p) => {
         const image = p.input.list[1].image;
         await fetch('https://x.test/', { method: 'POST', body: velnor.body.jsonWithDataUrl({ u: '@' }, '@', image, 'image/png') });
         await fetch('https://x.test/', { method: 'POST', body: velnor.body.form([{ fieldType: 'blob', name: 'f', bytes: image, type: 'image/png' }]) });
         return { length: image.length, same: image === p.input.again, kept: Object.getOwnPropertyDescriptor(p, '__proto__').value.kept };
       });`,
      { dispatcher, permissions: ['network'] },
    );
    const args = JSON.parse('{"__proto__": {"kept": true}}') as Record<string, unknown>;
    Object.assign(args, { input: { list: ['a', { image: text }], again: text } });
    await expect(host.call('send', args, 5000)).resolves.toEqual({ length: text.length, same: true, kept: true });
    const [json, form] = request.mock.calls.map(([params]) => (params as { body: { bytes?: unknown; fields?: Array<{ bytes: unknown }> } }).body);
    expect(json.bytes === text).toBe(true);
    expect(form.fields?.[0].bytes === text).toBe(true);
  });

  it('leaves no reader, controller or secret behind after teardown', async () => {
    const dispatcher = new RpcDispatcher();
    const cancel = vi.fn();
    let aborted: AbortSignal | null = null;
    registerHttpHandlers(dispatcher, {
      request: (_p, context) => {
        context.trackBodyReader('b9', { cancel });
        aborted = context.signal;
        return new Promise(() => undefined);
      },
      bodyRead: vi.fn(),
      bodyCancel: vi.fn(),
    });
    const { host } = startHost(`velnor.on('hang', () => fetch('https://x.test/'));`, { dispatcher, permissions: ['network'] });
    const hanging = host.call('hang', {}, 60_000);
    await vi.waitFor(() => expect(dispatcher.rpcAbortControllers.size).toBe(1), { timeout: 5000 });
    await host.terminate();
    await expect(hanging).rejects.toThrow();
    expect(cancel).toHaveBeenCalled();
    expect(aborted!.aborted).toBe(true);
    expect(dispatcher.fetchBodyReaders.size).toBe(0);
    expect(dispatcher.rpcAbortControllers.size).toBe(0);
    expect(dispatcher.secretOf(host.instanceId)).toBeUndefined();
  });

  it('aborts a guest fetch through rpc-cancel', async () => {
    const dispatcher = new RpcDispatcher();
    let signal: AbortSignal | null = null;
    registerHttpHandlers(dispatcher, {
      request: (_p, context) => {
        signal = context.signal;
        return new Promise(() => undefined);
      },
      bodyRead: vi.fn(),
      bodyCancel: vi.fn(),
    });
    const { host } = startHost(
      `velnor.on('abort', async () => {
         const c = new AbortController();
         const p = fetch('https://x.test/', { signal: c.signal });
         await null;
         c.abort();
         try { await p; return 'resolved'; } catch (e) { return e.message; }
       });`,
      { dispatcher, permissions: ['network'] },
    );
    await expect(host.call('abort', {}, 2000)).resolves.toBe('The operation was aborted.');
    await vi.waitFor(() => expect(signal?.aborted).toBe(true), { timeout: 5000 });
  });

  it('keeps one debug trace at a time, with redacted logs and the bodies left open summarised', async () => {
    const { host } = startHost(`velnor.on('say', () => { velnor.log('GET https://x.test/?api_key=abc123'); return 1; });`);
    await host.ensureStarted();
    expect(host.httpTrace()).toBeUndefined();
    host.beginDebugTrace();
    expect(() => host.beginDebugTrace()).toThrow(`Debug trace already active for ${host.instanceId}`);
    await host.call('say', {}, 2000);
    const recorder = host.httpTrace()!;
    recorder.recordDebugHttpStart(7, { url: 'https://x.test/a', method: 'GET', headers: [], body: { bodyType: 'empty' } });
    recorder.recordDebugHttpSuccess(7, { status: 200, statusText: 'OK', headers: [['content-type', 'text/plain']], bodyStreamId: 'b1' }, 3);
    recorder.recordDebugHttpBodyChunk('b1', new TextEncoder().encode('partial'));
    const trace = host.endDebugTrace();
    expect(trace.logs.map((l) => l.message)).toEqual(['GET https://x.test/?api_key=[redacted]']);
    expect(trace.http).toHaveLength(1);
    expect(trace.http[0].response?.body).toMatchObject({ sizeBytes: 7 });
    expect(host.httpTrace()).toBeUndefined();
    host.beginDebugTrace();
  });
});
