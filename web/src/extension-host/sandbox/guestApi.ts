// The script that builds the guest's API object inside QuickJS before the
// extension's own code runs. What the guest sends out (requests, their
// cancellations, log lines) waits in an outbox kept in its closure, and the
// sandbox core takes it all with one call after each turn of the guest:
// calling out of QuickJS costs far more than one call in. It hands back the
// control functions the core calls; the guest sees only `velnor`, `fetch` and
// `AbortController`, never the outbox nor the transport secret.
export const GUEST_API_SOURCE = String.raw`(function () {
  'use strict';
  const waiting = new Map();
  const handlers = new Map();
  // Each entry is one message as JSON text, in the order the guest sent them.
  let outbox = [];
  let nextId = 0;
  // By index rather than push, which the extension may have replaced.
  function send(text) { outbox[outbox.length] = text; }

  // Long text of one byte a character crosses beside the messages (far
  // cheaper than as JSON here), its U+0000 as U+0100, which it never holds.
  const BESIDE_FROM_LENGTH = 65536;
  const replaceAll = String.prototype.replaceAll;
  const indexOf = String.prototype.indexOf;
  const slice = Array.prototype.slice;
  let besideOut = [];
  let besideDrained = [];
  function aside(text) {
    if (typeof text !== 'string' || text.length < BESIDE_FROM_LENGTH) return text;
    let swapped = false;
    if (indexOf.call(text, '\u0000') >= 0) {
      if (indexOf.call(text, '\u0100') >= 0) return text;
      text = replaceAll.call(text, '\u0000', '\u0100');
      swapped = true;
    }
    besideOut[besideOut.length] = text;
    return { '\u0000beside': besideOut.length - 1, swapped: swapped };
  }
  // The call's arguments with the texts the host sent beside them put back at their paths.
  function argumentsOf(argsJson, pathsJson, texts) {
    let args = JSON.parse(argsJson);
    if (pathsJson === undefined) return args;
    const paths = JSON.parse(pathsJson);
    for (let i = 0; i < paths.length; i++) {
      const path = paths[i];
      const text = replaceAll.call(texts[i], '\u0100', '\u0000');
      if (path.length === 0) { args = text; continue; }
      let at = args;
      for (let k = 0; k < path.length - 1; k++) at = at[path[k]];
      at[path[path.length - 1]] = text;
    }
    return args;
  }

  function request(method, params) {
    // Parameters that cannot become JSON fail here, in the caller.
    return requestJson(method, JSON.stringify(params === undefined ? null : params));
  }
  function requestJson(method, json) {
    const id = ++nextId;
    send('{"kind":"rpc","id":' + id + ',"method":' + JSON.stringify(String(method)) + ',"params":' + (json === undefined ? 'null' : json) + '}');
    const promise = new Promise(function (resolve, reject) { waiting.set(id, { resolve: resolve, reject: reject }); });
    return { id: id, promise: promise };
  }
  function sendCancel(id) { send('{"kind":"cancel","id":' + Number(id) + '}'); }
  function sendLog(level, message) { send(JSON.stringify({ kind: 'log', level: level, message: String(message) })); }

  // The last item sent on each recent stream, as it was sent. A stream item
  // is re-sent whole (a markdown answer grows with each delta), so a text
  // field that only grew since the one before goes as what it added.
  const lastItems = new Map();
  const LAST_ITEMS_KEPT = 4;
  const APPEND_FROM_LENGTH = 256;
  function isPlainObject(value) {
    if (!value || typeof value !== 'object') return false;
    const proto = Object.getPrototypeOf(value);
    return proto === Object.prototype || proto === null;
  }
  // The fields of the item that extend the same field of the one before (key → its
  // length before), the item holding only their new text; null when none do.
  function appendedTo(before, data) {
    if (!isPlainObject(before) || !isPlainObject(data)) return null;
    const keys = Object.keys(data);
    const beforeKeys = Object.keys(before);
    if (keys.length !== beforeKeys.length) return null;
    const rest = {};
    let appended = null;
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      if (key !== beforeKeys[i]) return null;
      const value = data[key];
      const old = before[key];
      if (typeof value === 'string' && typeof old === 'string' && old.length >= APPEND_FROM_LENGTH && value.length >= old.length && value.startsWith(old)) {
        rest[key] = value.slice(old.length);
        (appended = appended || {})[key] = old.length;
      } else rest[key] = value;
    }
    return appended ? { data: rest, appended: appended } : null;
  }
  function emit(params) {
    const streamId = params.streamId;
    const data = params.data;
    const before = lastItems.get(streamId);
    lastItems.delete(streamId);
    // A copy: strings cannot change, and the extension may change its object after sending it.
    if (isPlainObject(data)) lastItems.set(streamId, Object.assign({}, data));
    if (lastItems.size > LAST_ITEMS_KEPT) lastItems.delete(lastItems.keys().next().value);
    const delta = before === undefined ? null : appendedTo(before, data);
    const sent = request('capability.emit', delta ? { streamId: streamId, data: delta.data, appended: delta.appended } : params).promise;
    // After a refused item the next goes whole.
    return sent.catch(function (error) { lastItems.delete(streamId); throw error; });
  }

  function rpc(method, params) {
    if (method === 'capability.emit' && isPlainObject(params) && (typeof params.streamId === 'string' || typeof params.streamId === 'number')) return emit(params);
    return request(method, params).promise;
  }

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
  // Decoding by hand, for bytes that are not well-formed UTF-8: each broken
  // sequence becomes U+FFFD, as a browser's decoder does.
  function utf8DecodeSlowly(bytes) {
    let out = '';
    for (let i = 0; i < bytes.length; ) {
      const b = bytes[i++];
      const size = b < 0x80 ? 0 : b >= 0xc2 && b < 0xe0 ? 1 : b >= 0xe0 && b < 0xf0 ? 2 : b >= 0xf0 && b < 0xf5 ? 3 : -1;
      if (size === 0) { out += String.fromCharCode(b); continue; }
      let c = size < 0 ? -1 : b & (0x3f >> size);
      for (let k = 0; k < size && c >= 0; k++) {
        const next = bytes[i];
        if (next === undefined || (next & 0xc0) !== 0x80) c = -1;
        else { c = (c << 6) | (next & 63); i++; }
      }
      const tooSmall = (size === 2 && c < 0x800) || (size === 3 && c < 0x10000);
      out += c < 0 || tooSmall || c > 0x10ffff || (c >= 0xd800 && c < 0xe000) ? '\ufffd' : String.fromCodePoint(c);
    }
    return out;
  }
  // One character per byte, built by the engine rather than byte by byte.
  function byteStringOf(bytes) {
    if (typeof bytes === 'string') return bytes;
    let out = '';
    for (let i = 0; i < bytes.length; i += 8192) {
      const slice = typeof bytes.subarray === 'function' ? bytes.subarray(i, i + 8192) : Array.prototype.slice.call(bytes, i, i + 8192);
      out += String.fromCharCode.apply(null, slice);
    }
    return out;
  }
  function utf8Decode(bytes) {
    try {
      return decodeURIComponent(escape(byteStringOf(bytes)));
    } catch (e) {
      return utf8DecodeSlowly(typeof bytes === 'string' ? bytesOf(bytes) : bytes);
    }
  }
  // A chunk from the host is a string of one character per byte.
  function bytesOf(value) {
    if (typeof value !== 'string') return Uint8Array.from(value || []);
    const out = new Uint8Array(value.length);
    for (let i = 0; i < value.length; i++) out[i] = value.charCodeAt(i);
    return out;
  }
  function chunkBytes(value) { return typeof value === 'string' ? utf8Encode(value) : Array.from(value || []); }

  function bodyDescriptor(body) {
    if (body === undefined || body === null) return { bodyType: 'empty' };
    if (typeof body === 'string') return { bodyType: 'text', text: body };
    if (body instanceof ArrayBuffer) return { bodyType: 'bytes', bytes: Array.from(new Uint8Array(body)) };
    if (ArrayBuffer.isView(body)) return { bodyType: 'bytes', bytes: Array.from(new Uint8Array(body.buffer, body.byteOffset, body.byteLength)) };
    if (body.__velnorBody === 'urlsearchparams') return { bodyType: 'urlsearchparams', text: String(body.text) };
    if (body.__velnorBody === 'formdata') return { bodyType: 'formdata', fields: formFields(body.fields) };
    if (body.__velnorBody === 'blob') return { bodyType: 'blob', bytes: chunkBytes(body.bytes), type: String(body.type || '') };
    if (body.__velnorBody === 'jsondataurl') return { bodyType: 'json-data-url', text: String(body.text), marker: String(body.marker), bytes: aside(byteStringOf(body.bytes || [])), type: String(body.type || '') };
    return { bodyType: 'json', text: JSON.stringify(body) };
  }
  // A file field's text of one character per byte goes beside the message.
  function formFields(fields) {
    if (!Array.isArray(fields)) return fields || [];
    return fields.map(function (field) {
      return field && field.fieldType === 'blob' && typeof field.bytes === 'string' ? Object.assign({}, field, { bytes: aside(field.bytes) }) : field;
    });
  }
  function headerPairs(headers) {
    if (!headers) return [];
    if (Array.isArray(headers)) return headers.map(function (p) { return [String(p[0]), String(p[1])]; });
    return Object.keys(headers).map(function (k) { return [k, String(headers[k])]; });
  }
  function abortError() { const e = new Error('The operation was aborted.'); e.name = 'AbortError'; return e; }

  // A response body: read once, as bytes (getReader) or as text (velnor.textReader,
  // text, json). Text is decoded by the host, which is far cheaper than here.
  function makeBody(bodyStreamId) {
    let finished = bodyStreamId === undefined || bodyStreamId === null;
    let locked = false;
    function reader(mode, convert, extra) {
      if (locked) throw new TypeError('ReadableStream is locked');
      // Every read asks the same: its parameters become JSON once (a pick that cannot fails here).
      const paramsJson = JSON.stringify(Object.assign({ bodyStreamId: bodyStreamId, as: mode }, extra || {}));
      locked = true;
      return {
        read: function () {
          if (finished) return Promise.resolve({ done: true, value: undefined });
          return requestJson('http.body.read', paramsJson).promise.then(function (chunk) {
            if (!chunk || chunk.done) {
              finished = true;
              // A text body's last characters, or an event stream's last events, may come with its end.
              const last = chunk && chunk.value;
              if ((typeof last === 'string' && last) || (last && typeof last === 'object' && last.events > 0)) return { done: false, value: convert(last) };
              return { done: true, value: undefined };
            }
            return { done: false, value: convert(chunk.value) };
          });
        },
        cancel: function () {
          if (finished) return Promise.resolve();
          finished = true;
          return rpc('http.body.cancel', { bodyStreamId: bodyStreamId }).then(function () {});
        },
      };
    }
    function asText(v) { return typeof v === 'string' ? v : utf8Decode(v || []); }
    async function readAll(mode) {
      const r = reader(mode, mode === 'text' ? asText : function (v) { return byteStringOf(v || []); });
      const parts = [];
      for (;;) {
        const part = await r.read();
        if (part.done) return parts.join('');
        parts.push(part.value);
      }
    }
    // The whole event stream read by the host, which sends the items it grows itself.
    function eventItems(options) {
      if (locked) throw new TypeError('ReadableStream is locked');
      locked = true;
      const params = eventItemsParams(options, bodyStreamId);
      if (finished) return Promise.resolve(params.streamId === undefined ? { item: Object.assign({}, params.item), fields: {}, events: 0 } : { fields: {}, events: 0 });
      finished = true;
      return request('http.body.emitEvents', params).promise;
    }
    return {
      eventItems: eventItems,
      getReader: function () { return reader('bytes', bytesOf); },
      textReader: function () { return reader('text', asText); },
      eventReader: function (pick) { return reader('events', function (v) { return v; }, { pick: pick }); },
      text: function () { return readAll('text'); },
      bytes: function () { return readAll('bytes').then(bytesOf); },
      get locked() { return locked; },
    };
  }

  // A request through the host; events asks the host to read a success's
  // event stream itself (eventItems), the head then carrying what it held.
  function sendRequest(input, init, events) {
    init = init || {};
    const url = typeof input === 'string' ? input : String(input && input.url);
    const method = String(init.method || 'GET').toUpperCase();
    const body = bodyDescriptor(init.body);
    if ((method === 'GET' || method === 'HEAD') && body.bodyType !== 'empty') {
      return Promise.reject(new TypeError('fetch ' + method + ' request cannot have body type=' + body.bodyType));
    }
    const signal = init.signal;
    if (signal && signal.aborted) return Promise.reject(abortError());
    const params = { url: url, method: method, headers: headerPairs(init.headers), body: body };
    if (events) params.events = events;
    const call = request('http.request', params);
    return new Promise(function (resolve, reject) {
      let settled = false;
      if (signal) signal.addEventListener('abort', function () {
        if (settled) return;
        settled = true;
        sendCancel(call.id);
        reject(abortError());
      });
      call.promise.then(function (head) {
        if (settled) return;
        settled = true;
        resolve({ response: responseOf(head, url), events: head.events });
      }, function (error) { if (!settled) { settled = true; reject(error); } });
    });
  }
  function responseOf(head, url) {
    const stream = makeBody(head.bodyStreamId);
    const headers = new Map((head.headers || []).map(function (p) { return [String(p[0]).toLowerCase(), p[1]]; }));
    return {
      ok: head.status >= 200 && head.status < 300,
      status: head.status,
      statusText: head.statusText || '',
      url: head.finalUrl || url,
      headers: { get: function (name) { const v = headers.get(String(name).toLowerCase()); return v === undefined ? null : v; } },
      body: stream,
      get bodyUsed() { return stream.locked; },
      text: function () { return stream.text(); },
      json: function () { return stream.text().then(function (t) { return JSON.parse(t); }); },
      arrayBuffer: function () { return stream.bytes().then(function (b) { return b.buffer; }); },
    };
  }
  function sandboxFetch(input, init) {
    return sendRequest(input, init).then(function (sent) { return sent.response; });
  }
  function eventItemsParams(options, bodyStreamId) {
    options = options || {};
    // The host sends this stream's items meanwhile: the next one from here goes whole.
    if (options.streamId !== undefined) lastItems.delete(options.streamId);
    return {
      bodyStreamId: bodyStreamId,
      pick: { fields: options.fields, stop: options.stop },
      item: options.item,
      grow: options.grow,
      until: options.until,
      streamId: options.streamId,
    };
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
    log: function () { sendLog('log', logLine(Array.from(arguments))); },
    warn: function () { sendLog('warn', logLine(Array.from(arguments))); },
    error: function () { sendLog('error', logLine(Array.from(arguments))); },
    utf8: Object.freeze({ encode: utf8Encode, decode: utf8Decode }),
    // A response body read as text chunks, decoded by the host.
    textReader: function (response) {
      if (!response || !response.body || typeof response.body.textReader !== 'function') throw new TypeError('velnor.textReader needs a fetch response');
      return response.body.textReader();
    },
    // A body of server-sent JSON events, split and parsed by the host: each read
    // gives the picked fields of the events that arrived ({fields, events, stopped, malformed}).
    eventReader: function (response, pick) {
      if (!response || !response.body || typeof response.body.eventReader !== 'function') throw new TypeError('velnor.eventReader needs a fetch response');
      return response.body.eventReader(pick);
    },
    // A body of server-sent JSON events read whole by the host, which grows one
    // item from the picked text fields and sends it on the stream after each
    // read; answers {fields, events, stopped, malformed}, and the item itself
    // when no stream was named.
    eventItems: function (response, options) {
      if (!response || !response.body || typeof response.body.eventItems !== 'function') throw new TypeError('velnor.eventItems needs a fetch response');
      return response.body.eventItems(options);
    },
    // fetch, with a success's event stream read whole by the host as in
    // eventItems, from the moment its head arrives: answers {response, events},
    // events missing when the response is no success (its body still readable).
    fetchEventItems: function (input, init, options) {
      return sendRequest(input, init, eventItemsParams(options, undefined));
    },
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
      // JSON whose string marker the host replaces with a data URL of the bytes (base64 made outside the sandbox).
      jsonWithDataUrl: function (value, marker, bytes, type) {
        return { __velnorBody: 'jsondataurl', text: JSON.stringify(value), marker: String(marker), bytes: bytes, type: String(type || '') };
      },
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
    // The messages sent since the last drain, as one JSON array; empty text
    // when there are none. Joined by hand, like send; the outbox is emptied
    // first, so that one too large to join does not fail every turn after.
    drain: function () {
      besideDrained = besideOut;
      besideOut = [];
      if (!outbox.length) return '';
      const sent = outbox;
      outbox = [];
      let text = '[' + sent[0];
      for (let i = 1; i < sent.length; i++) text += ',' + sent[i];
      return text + ']';
    },
    // The texts sent beside the drained messages, one a call, in their order; undefined after the last.
    takeBeside: function () {
      const text = besideDrained[0];
      besideDrained = besideDrained.slice(1);
      return text;
    },
    invoke: function (method, argsJson, pathsJson) {
      const fn = handlers.get(method);
      if (!fn) throw new Error('Extension has no handler for ' + method);
      return fn(argumentsOf(argsJson, pathsJson, slice.call(arguments, 3)));
    },
  };
})`;
