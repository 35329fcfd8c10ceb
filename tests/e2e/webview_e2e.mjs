// End to end: the real program under Xvfb, driven through WebKit's WebDriver.
// The main window loads its page from the packed asset table, the page greets
// the host, the asset scheme answers as the pages expect, the bridge refuses
// what it must, and pages of other origins reach nothing. A service's request
// that the shell's HTTP service cannot send (the server drops the first
// connection) is sent again by the host, and its whole body streams back.
// The page's console lines reach the program's log file.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS (screenshots go here),
// LOCALAPPDATA (the profile, where the program writes its log).
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { addCapabilityInstances, addService, bus, startStub } from './services.mjs';
import { check, rawIpcScript, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const artifacts = process.env.VELNOR_E2E_ARTIFACTS ?? '.';

// JSON with object keys sorted, so that key order does not matter.
function canonical(value) {
  return JSON.stringify(value, (_, v) =>
    v && typeof v === 'object' && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort()) : v);
}

function checkEqual(name, actual, expected) {
  const a = canonical(actual);
  const e = canonical(expected);
  check(name, a === e, `expected ${e}, got ${a}`);
}

const ipc = (wd, message) => wd.executeAsync(rawIpcScript, [message]);
const call = async (wd, cmd, args = {}) => {
  const { reply } = await ipc(wd, JSON.stringify({ cmd, args }));
  return reply === undefined ? undefined : JSON.parse(reply);
};

const greeting = "Hello, Velnor! You've been greeted from the Velnor host!";

async function checkMainPage(wd) {
  await wd.navigate('velnor://localhost/');
  const loaded = await wd.waitFor('the main page', () =>
    wd.execute(`const s = document.querySelector('script[type=module]');
                return document.readyState === 'complete' && !!document.getElementById('root') && s && s.getAttribute('src');`),
  );
  check('the main page comes from the packed web UI', /^\.\/assets\/main-[\w-]+\.js$/.test(loaded), String(loaded));
  // The page calls the host through its bridge and shows the answer.
  const shown = await wd.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: 'greet', args: { name: 'Velnor' } }))
      .then((text) => {
        const answer = document.createElement('p');
        answer.id = 'e2e-greeting';
        answer.style.cssText = 'position:fixed;top:8px;left:8px;z-index:2147483647;background:white;color:black;padding:8px;font:16px sans-serif';
        answer.textContent = JSON.parse(text).ok;
        document.body.appendChild(answer);
        done(document.getElementById('e2e-greeting').textContent);
      }, (e) => done('rejected: ' + e));
  `);
  checkEqual('the page greets the host and shows the answer', shown, greeting);
  mkdirSync(artifacts, { recursive: true });
  // The window is transparent and Xvfb has no compositor: give the page a
  // backdrop so that the screenshot shows it.
  await wd.execute("document.documentElement.style.background = 'white'");
  writeFileSync(join(artifacts, 'main-window.png'), Buffer.from(await wd.screenshot(), 'base64'));
  checkEqual('the page knows its window', await wd.execute('return window.__VELNOR_WINDOW__.label'), 'main');
  const facts = await wd.executeAsync(`
    const done = arguments[arguments.length - 1];
    (async () => {
      localStorage.setItem('velnor-e2e', 'kept');
      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('x'));
      const locked = await navigator.locks.request('velnor-e2e', async () => true);
      return {
        secure: isSecureContext,
        digest: digest.byteLength,
        uuid: /^[0-9a-f-]{36}$/.test(crypto.randomUUID()),
        locks: locked,
        compression: typeof CompressionStream === 'function',
        storage: localStorage.getItem('velnor-e2e'),
      };
    })().then(done, (e) => done({ error: String(e) }));
  `);
  checkEqual('the app origin is a secure context with its web APIs', facts, {
    secure: true, digest: 32, uuid: true, locks: true, compression: true, storage: 'kept',
  });
  const head = await wd.executeAsync(`
    const done = arguments[arguments.length - 1];
    const icon = document.querySelector('link[rel=icon]');
    fetch(icon.href).then((r) => done({
      overlayArmed: window.__fatalOverlayInstalled === true,
      firstInHead: document.head.firstElementChild.tagName === 'SCRIPT' && !document.head.firstElementChild.src,
      spellcheck: document.documentElement.getAttribute('spellcheck'),
      icon: new URL(icon.href).pathname,
      iconType: r.headers.get('content-type'),
    }), (e) => done({ error: String(e) }));
  `);
  checkEqual('the inline overlay script runs under the policy and the page head is complete', head, {
    overlayArmed: true, firstInHead: true, spellcheck: 'false', icon: '/app-icon.png', iconType: 'image/png',
  });
}

async function checkAssetServing(wd) {
  const served = await wd.executeAsync(`
    const done = arguments[arguments.length - 1];
    const script = document.querySelector('script[type=module]').getAttribute('src').replace(/^\\.\\//, '/');
    const encoded = script.replace('/assets/m', '/assets/%6D');
    const paths = ['/', '/translation', '/ocr', '/main-light.html?w=capsule', '/assets/missing-chunk-0000.js', encoded, script];
    Promise.all(paths.map(async (path) => {
      const r = await fetch(path);
      const body = await r.text();
      return { path, status: r.status, type: r.headers.get('content-type'),
               csp: r.headers.get('content-security-policy'), light: body.includes('light-'),
               index: body.includes('main-'), empty: body.length === 0 };
    })).then(done, (e) => done({ error: String(e) }));
  `);
  if (!Array.isArray(served)) return check('asset requests', false, JSON.stringify(served));
  const byPath = Object.fromEntries(served.map((s) => [s.path, s]));
  for (const path of ['/', '/translation', '/ocr', '/assets/missing-chunk-0000.js']) {
    const s = byPath[path];
    check(`${path} serves index.html with its policy`,
      s.status === 200 && s.type?.startsWith('text/html') && s.index && !s.light && s.csp?.includes("script-src 'self' 'wasm-unsafe-eval' 'sha256-"),
      JSON.stringify({ ...s, csp: s.csp?.slice(0, 80) }));
  }
  const light = byPath['/main-light.html?w=capsule'];
  check('/main-light.html?w=capsule serves the light page with its policy',
    light.status === 200 && light.type?.startsWith('text/html') && light.light && !!light.csp, JSON.stringify(light));
  const script = served[served.length - 1];
  check('a script is served as JavaScript without a policy header',
    script.status === 200 && script.type?.startsWith('text/javascript') && script.csp === null, JSON.stringify(script));
  const encoded = served[served.length - 2];
  check('a percent-encoded path finds the file by its decoded name',
    encoded.path.includes('%6D') && encoded.status === 200 && encoded.type?.startsWith('text/javascript'),
    JSON.stringify(encoded));
}

async function checkBridge(wd) {
  checkEqual('an allowed shell-service call reaches its service', await call(wd, 'plugin:app|version'), { ok: '0.3.0' });
  checkEqual('a call no permission set grants is refused', await call(wd, 'plugin:app|nonexistent'),
    { err: 'Command plugin:app|nonexistent not allowed by ACL' });
  checkEqual('an unknown host command', await call(wd, 'no_such_command'), { err: 'Command no_such_command not found' });
  checkEqual('a malformed message gets an error reply', JSON.parse((await ipc(wd, 'not json')).reply),
    { err: 'malformed IPC message: not JSON' });
  checkEqual('the host keeps answering', await call(wd, 'greet', { name: 'Velnor' }), { ok: greeting });
  const delivered = await wd.executeAsync(`
    const done = arguments[arguments.length - 1];
    const events = window.__VELNOR_EVENTS__;
    const original = events.deliver;
    events.deliver = (m) => { if (m.event === 'e2e:ping') done(m); original(m); };
    const send = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd, args }));
    send('plugin:event|listen', { event: 'e2e:ping' })
      .then(() => send('plugin:event|emit', { event: 'e2e:ping', payload: { n: 1 } }))
      .catch((e) => done({ error: String(e) }));
  `);
  checkEqual('a page event comes back through the event API', delivered, { event: 'e2e:ping', payload: { n: 1 } });
}

async function checkOtherOrigins(wd) {
  const server = createServer((_, res) => res.end('<!doctype html><title>elsewhere</title><p>elsewhere</p>'));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const pages = ['data:text/html,<title>foreign</title><p>foreign</p>', `http://127.0.0.1:${server.address().port}/`];
  try {
    for (const page of pages) {
      await wd.navigate(page);
      const kind = page.split(':')[0];
      checkEqual(`a ${kind}: page cannot call a host command`, await call(wd, 'greet', { name: 'x' }),
        { err: 'Command greet not allowed by ACL' });
      checkEqual(`a ${kind}: page cannot call a shell service`, await call(wd, 'plugin:app|version'),
        { err: 'Command plugin:app|version not allowed by ACL' });
    }
  } finally {
    server.close();
  }
  await wd.navigate('velnor://localhost/');
  checkEqual('back on the app origin the page calls again', await call(wd, 'greet', { name: 'Velnor' }), { ok: greeting });
}

function programLog() {
  const dir = join(process.env.LOCALAPPDATA ?? '.', 'Velnor', 'logs');
  try {
    return readdirSync(dir).filter((f) => f.endsWith('.log')).map((f) => readFileSync(join(dir, f), 'utf8')).join('\n');
  } catch {
    return '';
  }
}

async function checkHostFallback(wd) {
  // 300 KB: the host reads it in many chunks.
  const answer = `Hallo ${'0123456789abcdefghij'.repeat(15000)}`;
  const payload = Buffer.from(JSON.stringify({ translatedText: answer }));
  // The first request is dropped without an answer: the shell's send fails.
  const stub = await startStub((req, res) => {
    if (stub.requests.length === 1) return req.socket.destroy();
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': payload.length });
    res.end(payload);
  });
  try {
    await wd.navigate('velnor://localhost/');
    const descriptor = await wd.waitFor('the built-in translation server extension', async () => {
      const snapshot = await bus(wd, 'extensionRuntime.getSnapshot').catch(() => null);
      return (snapshot?.metadata ?? []).find((d) => /velnor\.libretranslate$/.test(d.extensionId)) ?? null;
    }, 60000);
    const service = await addService(wd, descriptor.extensionId, 'Dropping stub', { serverUrl: stub.url });
    await addCapabilityInstances(wd, [service.record]);
    const ran = await bus(wd, 'extensionRuntime.runCapabilityInstance', {
      refKey: service.record.capabilityInstanceRefKey,
      context: { input: 'Hello', params: { sourceLanguage: 'en', targetLanguage: 'de' } },
    }).catch((e) => ({ error: String(e) }));
    check('the service answers through the host after the shell could not send',
      ran?.value === answer, JSON.stringify(ran).slice(0, 300));
    const posts = stub.requests.filter((r) => r.method === 'POST' && r.url === '/translate');
    check('the server saw the dropped request and the one sent again, alike',
      posts.length === 2 && posts[0].body === posts[1].body && JSON.parse(posts[1].body).q === 'Hello',
      JSON.stringify(stub.requests.map((r) => ({ method: r.method, url: r.url }))));
    const logged = await wd.waitFor('the fallback body line in the log', () => {
      const line = programLog().split('\n').find((l) => l.includes('fallback body completed') && l.includes('path=/translate'));
      return line ?? null;
    }, 30000).catch(() => null);
    check('the whole body came through the host fallback', !!logged && logged.includes(` response_body_bytes=${payload.length} `), String(logged));
  } finally {
    await stub.close();
  }
}

async function checkConsoleMirror(wd) {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the console mirror', () => wd.execute("return !String(console.warn).includes('[native code]')"), 60000);
  const nonce = `mirror-${Date.now()}`;
  // The hot-reload line goes first: the calls reach the host in order, so it
  // would be in the log before the other line if it were mirrored.
  await wd.execute(`console.info('[vite] hot updated: ${nonce}'); console.warn('[e2e] console line', '${nonce}', { n: 1 });`);
  const line = await wd.waitFor('the mirrored console line in the log', () =>
    programLog().split('\n').find((l) => l.includes(`[e2e] console line ${nonce}`)) ?? null, 30000).catch(() => null);
  check('a page console line reaches the host log at its level under the web UI target',
    !!line && new RegExp(` WARN  webview/[\\w.-]+ \\[e2e\\] console line ${nonce} \\{"n":1\\}$`).test(line), String(line));
  check('a hot-reload line stays out of the host log', !programLog().includes(`hot updated: ${nonce}`), 'it was mirrored');
}

await runSession(bin, async (wd) => {
  await checkMainPage(wd);
  await checkAssetServing(wd);
  await checkBridge(wd);
  await checkOtherOrigins(wd);
  await checkHostFallback(wd);
  await checkConsoleMirror(wd);
});
