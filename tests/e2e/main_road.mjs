// The set-up of the main road (select text in another program, read its
// translation) shared by its end-to-end test and its benchmark: a real
// Apertium APy on a free loopback port, a loopback stub of an
// OpenAI-compatible server for the `ai` built-in, a profile pre-seeded with
// both services, the GTK program the text is selected in, and readers of what
// the real program shows (window state through the main window's bus, control
// positions through the accessibility bus, the screen through the X server).
//
// Nothing here drives the program: the steps are XTest input (xdotool).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { builtinIds, bus, ipc, translateCapability } from './panel_fixture.mjs';
import { freePort, steady } from './webdriver.mjs';


export const here = import.meta.dirname;
export const sourceTree = process.env.VELNOR_SOURCE ?? join(here, '../..');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SYSTEM_PYTHON = '/usr/bin/python3';

/** Polls `probe` until it answers a truthy value; throws after `timeoutMs`. */
export async function waitFor(what, probe, timeoutMs = 60_000, everyMs = 50) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last?.message ?? JSON.stringify(last)})`);
    await sleep(everyMs);
  }
}

// ---- what the run needs of this machine and of the program ----

function hasCommand(name) {
  return spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;
}

function systemPythonHas(module) {
  const check = `import gi; gi.require_version('${module}', '${module === 'Gtk' ? '3.0' : '2.0'}'); from gi.repository import ${module}`;
  return spawnSync(SYSTEM_PYTHON, ['-c', check]).status === 0;
}

/** Tools this machine lacks (reported as a skip). */
export function missingTools() {
  const missing = [];
  for (const tool of ['xdotool', 'xclip', 'xprop', 'sqlite3', 'openbox']) if (!hasCommand(tool)) missing.push(tool);
  if (!existsSync(SYSTEM_PYTHON) || !systemPythonHas('Gtk')) missing.push('python3-gi with gir1.2-gtk-3.0');
  else if (!systemPythonHas('Atspi')) missing.push('gir1.2-atspi-2.0');
  if (spawnSync(SYSTEM_PYTHON, ['-c', 'import apertium_apy']).status !== 0) missing.push('apertium-apy');
  if (!existsSync('/usr/share/apertium/modes/eng-spa.mode')) missing.push('apertium-en-es');
  return missing;
}

/**
 * Parts of the program the main road goes through that this build does not
 * have yet, each with what is missing: host commands still listed as not
 * built, or files of the web UI and the scripts not there.
 */
export function missingPieces(bin) {
  const unbuilt = new Set(
    spawnSync(join(dirname(bin), 'velnor-invoke'), ['--list-unimplemented'], { encoding: 'utf8' }).stdout.split(/\s+/).filter(Boolean),
  );
  const file = (path) => existsSync(join(sourceTree, path));
  const pieces = [
    ['the selection pipeline (PRIMARY selection listener, capsule trigger)', ['resolve_selection_capture', 'set_capsule_hooks_config'].filter((c) => unbuilt.has(c)), []],
    ['the capsule (light window)', ['animate_light_window_position'].filter((c) => unbuilt.has(c)), []],
    ['the executables and shortcut routing', [], ['web/src/executables', 'web/src/shortcuts'].filter((p) => !file(p))],
    ['the translation panel page', [], ['web/src/translation-panel/TranslationPanelPage.tsx'].filter((p) => !file(p))],
    ['the Apertium defaults (loopback APy launcher)', [], ['scripts/apertium-apy-loopback'].filter((p) => !file(p))],
  ];
  return pieces
    .filter(([, commands, files]) => commands.length || files.length)
    .map(([name, commands, files]) => `${name}: ${[...commands.map((c) => `command ${c} not built`), ...files.map((f) => `${f} missing`)].join(', ')}`);
}

/** Ends `child` when this script ends, also through process.exit (which skips finally blocks). */
function stopOnExit(child) {
  process.on('exit', () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  });
}

// ---- Apertium: a real APy on a free loopback port ----

export const APY_LAUNCHER = join(sourceTree, 'scripts/apertium-apy-loopback');

/** The request the Apertium built-in makes for one sentence. */
export function apyTranslateUrl(apyUrl, text) {
  return `${apyUrl}/translate?langpair=${encodeURIComponent('eng|spa')}&q=${encodeURIComponent(text)}&markUnknown=no`;
}

async function apyPairs(url) {
  try {
    const response = await fetch(`${url}/listPairs`, { signal: AbortSignal.timeout(5000) });
    return response.ok ? (await response.json()).responseData : null;
  } catch {
    return null;
  }
}

/** Starts an APy of its own for the run; answers {url, stop()}. */
export async function startApy() {
  const port = await freePort();
  const child = spawn(APY_LAUNCHER, ['-p', String(port), '/usr/share/apertium/modes'], { stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}`;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  stopOnExit(child);
  await waitFor('a real APy answering with en→es', async () => {
    if (child.exitCode !== null) throw new Error(`APy exited with ${child.exitCode}`);
    const pairs = await apyPairs(url);
    return pairs?.some((p) => p.sourceLanguage === 'eng' && p.targetLanguage === 'spa');
  }, 120_000, 250);
  return {
    url,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

// ---- the AI service: a loopback OpenAI-compatible server streaming deltas ----

/**
 * Answers every chat completion with `deltas`, `gapMs` apart; records when
 * each went out. With `afterDelta` (index → promise), the next delta waits
 * for it too: a test can see each step of the stream on screen whatever the
 * load.
 */
export function startAiStub(deltas, gapMs, afterDelta = null) {
  const stub = { requests: 0, sentAt: [] };
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', async () => {
      if (!req.url.endsWith('/chat/completions')) {
        res.writeHead(404).end();
        return;
      }
      stub.requests++;
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      for (const [index, content] of deltas.entries()) {
        res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content } }] })}\n\n`);
        stub.sentAt.push(Date.now());
        await sleep(gapMs);
        if (afterDelta) await afterDelta(index);
      }
      res.end('data: [DONE]\n\n');
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      stub.url = `http://127.0.0.1:${server.address().port}`;
      stub.close = () => new Promise((r) => server.close(r));
      resolve(stub);
    }),
  );
}

// ---- the profile ----

const BASELINE = '2026-07-05-prelaunch-desktop-storage-baseline-1';
const capRef = (owner, cap) => `capability-ref:v1:service:${encodeURIComponent(owner)}:${cap}`;
const APERTIUM_ID = 'extension:official/velnor.apertium#mainroadapy01';
const AI_ID = 'extension:official/velnor.ai#mainroadai0001';
const APERTIUM_CAP = 'cap-01jzk7t9e5b9tk3d1z2e3h0ap1';
const AI_CAP = 'cap-01jzk7t9e5b9tk3d1z2e3h0ab1';
export const APERTIUM_REF = capRef(APERTIUM_ID, APERTIUM_CAP);
export const AI_REF = capRef(AI_ID, AI_CAP);
export const SHORTCUT = 'ctrl+alt+y';
const SELECTION_TRANSLATE = 'app:translation/selection-translate';

/**
 * Writes the profile's store files the way the web UI's store writes them:
 * the Apertium and AI services and their translation capabilities, the
 * default set running both (and nothing that would reach the network), the
 * capsule bar with the translate action, en→es, a shortcut for translating
 * the selection. Every built-in counts as set up, so the first start seeds
 * none of the online services.
 */
export function seedProfile({ apyUrl, aiUrl, reuseHistory = true }) {
  const config = join(process.env.LOCALAPPDATA, 'Velnor', 'config');
  const now = Date.now();
  const file = (name, data) => writeFileSync(join(config, name), JSON.stringify({ __schemaGeneration: BASELINE, __version: 1, ...data }));
  const instance = (instanceId, extensionId, order, values) => ({ instanceId, extensionId, name: '', enabled: true, order, values, updatedAt: now });
  file('instances.json', {
    items: [
      instance(APERTIUM_ID, 'extension:official/velnor.apertium', 0, { serverUrl: apyUrl }),
      instance(AI_ID, 'extension:official/velnor.ai', 1, { baseUrl: `${aiUrl}/v1`, model: 'stub' }),
    ],
  });
  const capability = (instanceId, capabilityInstanceId) => translateCapability(instanceId, capabilityInstanceId, now);
  file('capability-instances.json', { items: [capability(APERTIUM_ID, APERTIUM_CAP), capability(AI_ID, AI_CAP)] });
  file('settings.json', {
    // The loopback command server stays off: e2e programs run side by side.
    ...(process.env.VELNOR_E2E_COMMAND_SERVER === '1' ? {} : { 'localCommand.server': { enabled: false } }),
    'translation.defaultSet': {
      capability: 'translation',
      strategy: 'parallel',
      members: [
        { capabilityInstanceRefKey: APERTIUM_REF, enabled: true, displayMode: 'expanded' },
        { capabilityInstanceRefKey: AI_REF, enabled: true, displayMode: 'expanded' },
      ],
    },
    'translation.sourceLang': 'en',
    'translation.defaultTargetLang': 'es',
    'translation.windowPosition': 'smart-follow',
    'translation.reuseHistory': reuseHistory,
    'capsule.layout': [{ id: SELECTION_TRANSLATE, type: 'executable', executableId: SELECTION_TRANSLATE }],
    'shortcuts.bindings': { [SELECTION_TRANSLATE]: 'Ctrl+Alt+Y' },
  });
  // The log stays at its default level: the selected text must not show there.
  const installTimes = Object.fromEntries(builtinIds().map((id) => [id, now]));
  file('local.json', { 'local.extensions.installTimes': installTimes, 'local.onboarding.setup.dismissedAt': now });
}

/**
 * Starts an APy and an AI stub, seeds the profile with Apertium alone in the
 * default set, and lets `patch` change the settings before the program reads
 * them. Answers {apy, ai, settingsFile}.
 */
export async function apertiumOnlyProfile(patch = () => {}) {
  const apy = await startApy();
  const ai = await startAiStub(['unused'], 10);
  seedProfile({ apyUrl: apy.url, aiUrl: ai.url, reuseHistory: false });
  const settingsFile = join(process.env.LOCALAPPDATA, 'Velnor', 'config', 'settings.json');
  const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
  settings['translation.defaultSet'].members = settings['translation.defaultSet'].members.filter((m) => m.capabilityInstanceRefKey === APERTIUM_REF);
  patch(settings);
  writeFileSync(settingsFile, JSON.stringify(settings));
  return { apy, ai, settingsFile };
}

// ---- the GTK program the text is selected in ----

export class SourceApp {
  static async start(text, phrases) {
    const child = spawn(SYSTEM_PYTHON, [join(here, 'source_app.py'), text, ...phrases], { stdio: ['pipe', 'pipe', 'inherit'] });
    stopOnExit(child);
    const app = new SourceApp(child);
    await app.ready();
    return app;
  }

  constructor(child) {
    this.child = child;
    this.events = [];
    this.waiters = [];
    createInterface({ input: child.stdout }).on('line', (line) => {
      let event;
      try {
        event = JSON.parse(line);
      } catch {
        return;
      }
      event.at = new Date().toISOString();
      this.events.push(event);
      this.waiters = this.waiters.filter((w) => !w(event));
    });
  }

  next(kind, timeoutMs = 60_000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the source program sent no "${kind}"`)), timeoutMs);
      this.waiters.push((event) => {
        if (event.event !== kind) return false;
        clearTimeout(timer);
        resolve(event);
        return true;
      });
    });
  }

  async ready() {
    const event = await this.next('ready', 120_000);
    this.xid = event.xid;
    this.titleBar = event.title_bar;
    this.phrases = Object.fromEntries(event.phrases.map((p) => [p.text, p]));
    return event;
  }

  async setText(text, phrases) {
    const ready = this.next('ready');
    this.child.stdin.write(`${JSON.stringify({ do: 'text', text, phrases })}\n`);
    await ready;
    this.phrases = Object.fromEntries((await ready).phrases.map((p) => [p.text, p]));
  }

  async state() {
    const answer = this.next('state', 20_000);
    this.child.stdin.write('{"do": "state"}\n');
    return answer;
  }

  /**
   * Drags across `phrase` with the mouse, in steps a hand would make (the
   * input hook tells a drag from a click by the motion it sees while the
   * button is down); answers the release point.
   */
  drag(phrase) {
    const { start, end } = this.phrases[phrase];
    const steps = [];
    for (let i = 1; i <= 12; i++) {
      const x = Math.round(start[0] + ((end[0] - start[0]) * i) / 12);
      const y = Math.round(start[1] + ((end[1] - start[1]) * i) / 12);
      steps.push('mousemove', String(x), String(y), 'sleep', '0.02');
    }
    xdotool('mousemove', String(start[0]), String(start[1]), 'mousedown', '1', 'sleep', '0.05', ...steps, 'mouseup', '1');
    return { x: end[0], y: end[1] };
  }

  /** A point on the window's title bar: clicking there focuses the window and leaves its text alone. */
  titleBarPoint() {
    return { x: this.titleBar[0], y: this.titleBar[1] };
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    const gone = new Promise((r) => this.child.once('exit', r));
    this.child.stdin.end();
    this.child.kill('SIGTERM');
    await gone;
  }
}

// ---- reading the screen and the program ----

export const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

export function click(x, y) {
  xdotool('mousemove', String(Math.round(x)), String(Math.round(y)), 'click', '1');
}

/** The X window the window manager counts as active. */
export function activeWindow() {
  const out = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' });
  const id = /window id # (0x[0-9a-f]+)/i.exec(out)?.[1];
  return id ? Number.parseInt(id, 16) : null;
}

/** The first part of WM_CLASS of the active window, or null. */
export function activeWindowClass() {
  const id = activeWindow();
  if (!id) return null;
  try {
    const out = execFileSync('xprop', ['-id', String(id), 'WM_CLASS'], { encoding: 'utf8' });
    return /WM_CLASS\(STRING\) = "([^"]*)"/.exec(out)?.[1] ?? null;
  } catch {
    return null;  // the window went away meanwhile
  }
}

/**
 * Records every window the window manager makes active from now on (`null`
 * for none), in order, starting with the one active now (`ready` resolves
 * once that one is known); `stop()` ends the recording and answers it.
 */
export function watchActiveWindow() {
  const seen = [];
  const spy = spawn('xprop', ['-root', '-spy', '_NET_ACTIVE_WINDOW'], { stdio: ['ignore', 'pipe', 'ignore'] });
  stopOnExit(spy);
  let started;
  const ready = new Promise((resolve) => (started = resolve));
  createInterface({ input: spy.stdout }).on('line', (line) => {
    const id = /window id # (0x[0-9a-f]+)/i.exec(line)?.[1];
    const xid = id ? Number.parseInt(id, 16) : 0;
    const value = xid || null;
    if (seen.at(-1) !== value) seen.push(value);
    started();
  });
  return {
    seen,
    ready,
    stop() {
      spy.kill('SIGTERM');
      return seen;
    },
  };
}

/** Whether X window `xid` covers the middle of `rect` (a window of the program, in screen pixels). */
export function windowCovers(xid, rect) {
  if (!xid) return false;
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', String(xid)).split('\n').map((l) => l.split('=')));
  const middle = centre(rect);
  return middle.x >= Number(g.X) && middle.x < Number(g.X) + Number(g.WIDTH) && middle.y >= Number(g.Y) && middle.y < Number(g.Y) + Number(g.HEIGHT);
}

export function readClipboard() {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
  } catch {
    return null;
  }
}

export function screenshot(name) {
  const artifacts = process.env.VELNOR_E2E_ARTIFACTS ?? '.';
  const path = join(artifacts, `main-road-${name}.png`);
  const result = spawnSync(SYSTEM_PYTHON, [join(here, 'source_app.py'), 'screenshot', path]);
  return result.status === 0 ? path : null;
}

/**
 * How long a look-up on the accessibility bus may keep failing: on a loaded
 * machine one walk of the program's windows takes seconds, and the bus's
 * registry can take longer still to come up.
 */
export const ON_SCREEN_MS = 60_000;

/** Showing controls of the program whose accessible name matches `name` (and `role`), in screen coordinates. */
export function controls(name, role) {
  const args = [join(here, 'a11y_find.py'), '^velnor$', name.source];
  if (role) args.push(role);
  const result = spawnSync(SYSTEM_PYTHON, args, { encoding: 'utf8', timeout: ON_SCREEN_MS });
  try {
    return JSON.parse(result.stdout);
  } catch {
    return [];
  }
}

export const centre = (c) => ({ x: c.x + c.width / 2, y: c.y + c.height / 2 });

/**
 * Clicks the control `find` answers (looked up again before each try) until
 * `done` holds; a click that left no trace within `settleMs` is given again,
 * up to `tries` times. Answers whether `done` held.
 */
export async function clickUntil(what, find, done, { tries = 3, settleMs = 20_000 } = {}) {
  for (let attempt = 0; attempt < tries; attempt++) {
    const target = await waitFor(`${what} on screen`, steady(find), ON_SCREEN_MS, 250).catch(() => null);
    if (!target) return false;
    click(centre(target).x, centre(target).y);
    if (await waitFor(`${what} taking effect`, done, settleMs, 250).then(() => true, () => false)) return true;
  }
  return false;
}

/**
 * Where the capsule's translate action is: found by its name on the
 * accessibility bus, else the first button of the bar (frame 10 px, bar
 * padding 5 × 3 px, buttons 30 px), which the seeded layout makes it.
 */
export async function capsuleTranslatePoint(capsule) {
  const capsuleCentre = { x: capsule.x + capsule.width / 2, y: capsule.y + capsule.height / 2 };
  const named = await waitFor('the capsule translate action on screen', () =>
    controls(/Selection Translate|Translate/i, 'push button').find((c) => distance(centre(c), capsuleCentre) < capsule.width), 10_000, 250).catch(() => null);
  return named ? centre(named) : { x: capsule.x + 10 + 5 + 15, y: capsule.y + 10 + 3 + 15 };
}

/** Rows of the profile's client database, opened read-only. */
export function dbRows(query) {
  const db = join(process.env.LOCALAPPDATA, 'Velnor', 'data', 'velnor.db');
  const out = execFileSync('sqlite3', ['-json', '-readonly', db, query], { encoding: 'utf8' }).trim();
  return out ? JSON.parse(out) : [];
}

// ---- state of the program, read through the main window (WebDriver reads, never drives) ----

export const isVisible = (wd, label) => ipc(wd, 'plugin:window|is_visible', { label });

export async function windowRect(wd, label) {
  const position = await ipc(wd, 'plugin:window|outer_position', { label });
  const size = await ipc(wd, 'plugin:window|outer_size', { label });
  return { ...position, ...size };
}

export const panelState = (wd) => bus(wd, 'translate.panel.getState');

/**
 * Waits until the panel's last show is past its opening settling time: a blur
 * before then keeps the panel by design, so a click outside must come after.
 */
export function waitPanelSettled(wd) {
  return waitFor('the panel past its opening', async () => {
    const record = await ipc(wd, 'get_window_lifecycle_state', { label: 'translation' });
    return typeof record?.settlingUntilMs !== 'number' || Date.now() > record.settlingUntilMs;
  }, 30_000, 100);
}

/** The text a card shows: its text result, or its markdown. */
export function cardText(source) {
  const item = (source?.results ?? []).find((i) => i.type === 'text' || i.type === 'markdown');
  return item?.text ?? item?.content ?? '';
}

/** Waits until the main window's bus answers and both services are ready for translation. */
export async function waitForProgram(wd) {
  await wd.navigate('velnor://localhost/');
  await waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 120_000, 250);
  await waitFor('the panel page answering', async () => !!(await panelState(wd).catch(() => null)), 120_000, 250);
  await waitFor('the Apertium and AI services ready', async () => {
    const routing = await bus(wd, 'capability.debugRouting');
    const providers = (routing ?? []).find((r) => r.capability === 'translation')?.providers ?? [];
    if ([APERTIUM_REF, AI_REF].every((ref) => providers.some((p) => p.status === 'ready' && JSON.stringify(p).includes(ref)))) return true;
    throw new Error(`translation routing: ${JSON.stringify(routing).slice(0, 1500)}`);
  }, 120_000, 250);
}

export const distance = (a, b) => Math.hypot(a.x - b.x, a.y - b.y);
