// The script that builds the guest's API object inside QuickJS before the
// extension's own code runs. It receives the two native functions (post a
// request, write a log line), keeps them in its closure and hands back the
// control functions the sandbox core calls; the guest sees only `velnor`,
// `fetch` and `AbortController`, never the natives nor the transport secret.
export const GUEST_API_SOURCE = String.raw`(function (nativePost, nativeLog, nativeCancel) {
  'use strict';
  const waiting = new Map();
  const handlers = new Map();

  function request(method, params) {
    const id = nativePost(String(method), JSON.stringify(params === undefined ? null : params));
    const promise = new Promise(function (resolve, reject) { waiting.set(id, { resolve: resolve, reject: reject }); });
    return { id: id, promise: promise };
  }

  function rpc(method, params) { return request(method, params).promise; }

  class AbortSignal {
    constructor() { this.aborted = false; this.reason = undefined; this._listeners = []; }
    addEventListener(type, fn) { if (type === 'abort') this._listeners.push(fn); }
    removeEventListener(type, fn) { this._listeners = this._listeners.filter(function (f) { return f !== fn; }); }
  }
  class AbortController {
    constructor() { this.signal = new AbortSignal(); }
    abort(reason) {
      const signal = this.signal;
      if (signal.aborted) return;
      signal.aborted = true;
      signal.reason = reason;
      for (const fn of signal._listeners.slice()) fn({ type: 'abort' });
    }
  }

  function utf8Encode(text) {
    const out = [];
    for (const ch of String(text)) {
      const c = ch.codePointAt(0);
      if (c < 0x80) out.push(c);
      else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
      else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
      else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    }
    return out;
  }
  function utf8Decode(bytes) {
    let out = '';
    for (let i = 0; i < bytes.length; ) {
      const b = bytes[i++];
      let c = b;
      if (b >= 0xf0) c = ((b & 7) << 18) | ((bytes[i++] & 63) << 12) | ((bytes[i++] & 63) << 6) | (bytes[i++] & 63);
      else if (b >= 0xe0) c = ((b & 15) << 12) | ((bytes[i++] & 63) << 6) | (bytes[i++] & 63);
      else if (b >= 0xc0) c = ((b & 31) << 6) | (bytes[i++] & 63);
      out += String.fromCodePoint(c);
    }
    return out;
  }
  function chunkBytes(value) { return typeof value === 'string' ? utf8Encode(value) : Array.from(value || []); }

  function bodyDescriptor(body) {
    if (body === undefined || body === null) return { bodyType: 'empty' };
    if (typeof body === 'string') return { bodyType: 'text', text: body };
    if (body instanceof ArrayBuffer) return { bodyType: 'bytes', bytes: Array.from(new Uint8Array(body)) };
    if (ArrayBuffer.isView(body)) return { bodyType: 'bytes', bytes: Array.from(new Uint8Array(body.buffer, body.byteOffset, body.byteLength)) };
    if (body.__velnorBody === 'urlsearchparams') return { bodyType: 'urlsearchparams', text: String(body.text) };
    if (body.__velnorBody === 'formdata') return { bodyType: 'formdata', fields: body.fields || [] };
    if (body.__velnorBody === 'blob') return { bodyType: 'blob', bytes: chunkBytes(body.bytes), type: String(body.type || '') };
    return { bodyType: 'json', text: JSON.stringify(body) };
  }
  function headerPairs(headers) {
    if (!headers) return [];
    if (Array.isArray(headers)) return headers.map(function (p) { return [String(p[0]), String(p[1])]; });
    return Object.keys(headers).map(function (k) { return [k, String(headers[k])]; });
  }
  function abortError() { const e = new Error('The operation was aborted.'); e.name = 'AbortError'; return e; }

  function makeBody(bodyStreamId) {
    let finished = bodyStreamId === undefined || bodyStreamId === null;
    const reader = {
      read: function () {
        if (finished) return Promise.resolve({ done: true, value: undefined });
        return rpc('http.body.read', { bodyStreamId: bodyStreamId }).then(function (chunk) {
          if (!chunk || chunk.done) { finished = true; return { done: true, value: undefined }; }
          return { done: false, value: chunkBytes(chunk.value) };
        });
      },
      cancel: function () {
        if (finished) return Promise.resolve();
        finished = true;
        return rpc('http.body.cancel', { bodyStreamId: bodyStreamId }).then(function () {});
      },
    };
    return { getReader: function () { return reader; }, reader: reader };
  }

  function sandboxFetch(input, init) {
    init = init || {};
    const url = typeof input === 'string' ? input : String(input && input.url);
    const method = String(init.method || 'GET').toUpperCase();
    const body = bodyDescriptor(init.body);
    if ((method === 'GET' || method === 'HEAD') && body.bodyType !== 'empty') {
      return Promise.reject(new TypeError('fetch ' + method + ' request cannot have body type=' + body.bodyType));
    }
    const signal = init.signal;
    if (signal && signal.aborted) return Promise.reject(abortError());
    const call = request('http.request', { url: url, method: method, headers: headerPairs(init.headers), body: body });
    return new Promise(function (resolve, reject) {
      let settled = false;
      if (signal) signal.addEventListener('abort', function () {
        if (settled) return;
        settled = true;
        nativeCancel(call.id);
        reject(abortError());
      });
      call.promise.then(function (head) {
        if (settled) return;
        settled = true;
        const stream = makeBody(head.bodyStreamId);
        async function bytes() {
          const all = [];
          for (;;) {
            const part = await stream.reader.read();
            if (part.done) return all;
            for (const b of part.value) all.push(b);
          }
        }
        const headers = new Map((head.headers || []).map(function (p) { return [String(p[0]).toLowerCase(), p[1]]; }));
        resolve({
          ok: head.status >= 200 && head.status < 300,
          status: head.status,
          statusText: head.statusText || '',
          url: head.finalUrl || url,
          headers: { get: function (name) { const v = headers.get(String(name).toLowerCase()); return v === undefined ? null : v; } },
          body: stream,
          text: function () { return bytes().then(utf8Decode); },
          json: function () { return bytes().then(function (b) { return JSON.parse(utf8Decode(b)); }); },
          arrayBuffer: function () { return bytes().then(function (b) { return new Uint8Array(b).buffer; }); },
        });
      }, function (error) { if (!settled) { settled = true; reject(error); } });
    });
  }

  function logLine(args) {
    return args.map(function (a) { return typeof a === 'string' ? a : JSON.stringify(a); }).join(' ');
  }

  const api = Object.freeze({
    rpc: rpc,
    on: function (method, fn) {
      if (typeof fn !== 'function') throw new TypeError('velnor.on needs a function');
      handlers.set(String(method), fn);
    },
    log: function () { nativeLog('log', logLine(Array.from(arguments))); },
    warn: function () { nativeLog('warn', logLine(Array.from(arguments))); },
    error: function () { nativeLog('error', logLine(Array.from(arguments))); },
    utf8: Object.freeze({ encode: utf8Encode, decode: utf8Decode }),
    // Request bodies that a browser would build with URLSearchParams, FormData or Blob.
    body: Object.freeze({
      searchParams: function (init) {
        const text = typeof init === 'string' ? init : Object.keys(init || {}).map(function (k) {
          return encodeURIComponent(k).replace(/%20/g, '+') + '=' + encodeURIComponent(String(init[k])).replace(/%20/g, '+');
        }).join('&');
        return { __velnorBody: 'urlsearchparams', text: text };
      },
      form: function (fields) { return { __velnorBody: 'formdata', fields: fields }; },
      blob: function (bytes, type) { return { __velnorBody: 'blob', bytes: bytes, type: type }; },
    }),
  });
  Object.defineProperty(globalThis, 'velnor', { value: api, enumerable: false });
  globalThis.fetch = sandboxFetch;
  globalThis.AbortController = AbortController;
  globalThis.console = { log: api.log, info: api.log, debug: api.log, warn: api.warn, error: api.error };

  return {
    settle: function (id, ok, json) {
      const w = waiting.get(id);
      if (!w) return;
      waiting.delete(id);
      if (ok) w.resolve(json === undefined ? undefined : JSON.parse(json));
      else w.reject(new Error(json));
    },
    invoke: function (method, argsJson) {
      const fn = handlers.get(method);
      if (!fn) throw new Error('Extension has no handler for ' + method);
      return fn(JSON.parse(argsJson));
    },
  };
})`;
