// A small W3C WebDriver client for WebKitWebDriver (webkit2gtk-driver),
// enough for the end-to-end tests and the IPC benchmark: it starts the driver
// on a free loopback port, opens a session on the real program, and runs
// scripts in its page. Node's own fetch; no packages.
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:net';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class WebDriver {
  static async start({ driver = 'WebKitWebDriver', log = () => {} } = {}) {
    const port = await freePort();
    const child = spawn(driver, [`--port=${port}`, '--host=local'], { stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (d) => log(`[driver] ${d}`));
    child.stderr.on('data', (d) => log(`[driver] ${d}`));
    const wd = new WebDriver(`http://127.0.0.1:${port}`, child);
    for (let i = 0; i < 100; i++) {
      try {
        const status = await wd.request('GET', '/status');
        if (status.ready !== false) return wd;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    child.kill();
    throw new Error('WebKitWebDriver did not start');
  }

  constructor(base, child) {
    this.base = base;
    this.child = child;
    this.session = null;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(60000),
    });
    const json = await response.json();
    if (!response.ok) {
      const v = json.value ?? {};
      throw new Error(`${method} ${path}: ${v.error ?? response.status}: ${v.message ?? ''}`);
    }
    return json.value;
  }

  // Opens a session on `binary` started with `args` (the program needs --automation).
  async newSession(binary, args = []) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = value.sessionId;
    await this.sessionRequest('POST', '/timeouts', { script: 30000, pageLoad: 30000 });
    return value;
  }

  sessionRequest(method, path, body) {
    return this.request(method, `/session/${this.session}${path}`, body);
  }

  navigate(url) {
    return this.sessionRequest('POST', '/url', { url });
  }

  currentUrl() {
    return this.sessionRequest('GET', '/url');
  }

  execute(script, args = []) {
    return this.sessionRequest('POST', '/execute/sync', { script, args });
  }

  // `script` ends by calling arguments[arguments.length - 1] with its result.
  executeAsync(script, args = []) {
    return this.sessionRequest('POST', '/execute/async', { script, args });
  }

  screenshot() {
    return this.sessionRequest('GET', '/screenshot');
  }

  // The W3C element reference of the first match of a CSS selector.
  async findElement(selector) {
    const value = await this.sessionRequest('POST', '/element', { using: 'css selector', value: selector });
    return value['element-6066-11e4-a52e-4f735466cecf'];
  }

  clickElement(id) {
    return this.sessionRequest('POST', `/element/${id}/click`, {});
  }

  // Types into an element; modifier keys (\uE009 Ctrl, \uE00A Alt) stay down until \uE000.
  sendKeys(id, text) {
    return this.sessionRequest('POST', `/element/${id}/value`, { text });
  }

  async waitFor(description, probe, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    let last;
    while (Date.now() < deadline) {
      try {
        last = await probe();
        if (last) return last;
      } catch (error) {
        last = error;
      }
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${description} (last: ${last})`);
  }

  async quit() {
    if (this.session) {
      try {
        await this.request('DELETE', `/session/${this.session}`);
      } catch {
        // the program may already be gone
      }
      this.session = null;
    }
    this.child.kill();
  }
}

// Sends one raw message through the page's `ipc` handler and answers the
// reply text (or the rejection as {rejected}).
export const rawIpcScript = `
  const done = arguments[arguments.length - 1];
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) { done({ missing: true }); return; }
  handler.postMessage(arguments[0]).then((reply) => done({ reply }), (e) => done({ rejected: String(e) }));
`;

/** A host command called from the page as the page calls it: the parsed reply ({ok} or {err}). */
export async function hostCall(wd, cmd, args = {}) {
  const { reply } = await wd.executeAsync(rawIpcScript, [JSON.stringify({ cmd, args })]);
  return reply === undefined ? undefined : JSON.parse(reply);
}

/** A command of the page's command bus: {ok: result} or {err: message}. */
export function busCall(wd, id, args = {}) {
  return wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r }), (e) => done({ err: String(e && e.message || e) }));`,
    [id, args],
  );
}

// Sets a select of the page as a user's choice does, so React hears the change event (arguments: selector, value); answers whether it took.
export const chooseScript = `
  const select = document.querySelector(arguments[0]);
  if (!select) return false;
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[1]);
  select.dispatchEvent(new Event('change', { bubbles: true }));
  return select.value === arguments[1];
`;

// Clicks the first element of a selector whose text is the given one (arguments: selector, text); answers whether it found one.
export const clickByText = `
  const [selector, text] = arguments;
  const element = [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
  if (!element) return false;
  element.click();
  return true;
`;

// The checks of one end-to-end script: one line each, failures counted.
let failures = 0;
/** Ends the script as skipped (77) when one of the command-line tools is missing. */
export function skipWithout(...tools) {
  for (const tool of tools) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) {
      console.log(`SKIP: needs ${tool}`);
      process.exit(77);
    }
  }
}

export function check(name, ok, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : `: ${detail}`}`);
  if (!ok) failures++;
}

/**
 * A probe that answers what `find` answers (an {x, y, width, height}, or a
 * promise of one) only once two looks in a row agree on where it is: a
 * control may still move while its page lays out.
 */
export function steady(find) {
  let last = null;
  return async () => {
    const found = await find();
    const same = found && last && ['x', 'y', 'width', 'height'].every((k) => found[k] === last[k]);
    last = found ?? null;
    return same ? found : null;
  };
}

// Starts the driver, opens a session on `binary` (with --automation), runs
// `steps` with it, and exits with status 1 when any check failed (unless
// told `{ last: false }`: a later session of the same script still runs).
export async function runSession(binary, steps, { last = true } = {}) {
  const verbose = process.env.VELNOR_E2E_VERBOSE === '1';
  const wd = await WebDriver.start({ log: verbose ? (l) => process.stderr.write(l) : () => {} });
  try {
    await wd.newSession(binary, ['--automation']);
    await steps(wd);
  } catch (error) {
    check('end-to-end run', false, error.stack ?? String(error));
  } finally {
    await wd.quit();
  }
  if (last && failures) {
    console.log(`${failures} check(s) failed`);
    process.exit(1);
  }
}
