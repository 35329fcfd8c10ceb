// End to end: the program's windows are see-through where their page is,
// under a compositing manager (xcompmgr). The main window's page is made
// fully transparent: the screen under the window's middle shows what is
// behind it; painted blue, it shows blue (so the window really is there);
// transparent again, it shows what is behind once more (an update replaces
// the window's pixels rather than being laid over them). Twice: with the
// compositor running before the program starts, and with the compositor
// started once the window is on screen (as when the desktop's compositor
// comes up after the program at login).
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { compositing, startCompositor, stopCompositor } from './compositor.mjs';
import { check, rawIpcScript, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const here = dirname(fileURLToPath(import.meta.url));
const probe = join(here, 'root_pixel.py');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const screenPixel = (x, y) => execFileSync('python3', [probe, 'pixel', String(x), String(y)], { encoding: 'utf8' })
  .trim().split(' ').map(Number);
const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 8);

const call = async (wd, cmd, args = {}) => {
  const { reply } = await wd.executeAsync(rawIpcScript, [JSON.stringify({ cmd, args })]);
  return JSON.parse(reply).ok;
};

// What a failure leaves behind: the window stack, the screen, and the
// window's own pixel with its alpha (white with full alpha is the page
// painting over the desktop; black is the compositor not blending).
function recordFailure(when, what, size) {
  const dir = process.env.VELNOR_E2E_ARTIFACTS ?? '.';
  mkdirSync(dir, { recursive: true });
  const name = `transparency-${when}-${what}`.replace(/ /g, '-');
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  writeFileSync(join(dir, `${name}.txt`), tree);
  spawnSync('python3', [join(here, 'source_app.py'), 'screenshot', join(dir, `${name}.png`)]);
  const xid = new RegExp(`(0x[0-9a-f]+) "Velnor": \\("velnor" "Velnor"\\)  ${size.width}x${size.height}`).exec(tree)?.[1];
  const own = xid
    ? spawnSync('python3', [probe, 'window', xid, String(size.width >> 1), String(size.height >> 1)], { encoding: 'utf8' })
      .stdout.trim()
    : 'window not found';
  return `window's own pixel ${own}; windows and screen in ${join(dir, name)}.{txt,png}`;
}

// Waits until the screen at (x, y) is near `want`. Every few seconds the page
// asks for a new frame, in case its last one reached the window before the
// compositor redirected it (the compositor keeps what the screen showed).
async function waitForScreen(wd, description, x, y, want) {
  let lastSeen;
  let polls = 0;
  const seen = await wd.waitFor(description, async () => {
    lastSeen = screenPixel(x, y);
    if (near(lastSeen, want)) return lastSeen;
    if (++polls % 20 === 0) await wd.execute("document.body.style.opacity = document.body.style.opacity === '0.99' ? '1' : '0.99'");
    return false;
  }, 60000).catch(() => false);
  return { ok: Array.isArray(seen), lastSeen };
}

async function checkSeeThrough(wd, when) {
  await wd.waitFor('the compositing manager', async () => compositing(), 60000);
  const position = await call(wd, 'plugin:window|inner_position', { label: 'main' });
  const size = await call(wd, 'plugin:window|inner_size', { label: 'main' });
  const x = position.x + Math.floor(size.width / 2);
  const y = position.y + Math.floor(size.height / 2);
  // What lies behind the window: the desktop at a corner of the screen
  // that the window does not cover.
  const behind = screenPixel(0, 0);
  // An RGBA window without compositing shows black: a black desktop would
  // make the comparisons below say nothing.
  check(`${when}: the desktop behind is not black`, !near(behind, [0, 0, 0]), String(behind));
  const expect = async (what, want) => {
    const { ok, lastSeen } = await waitForScreen(wd, what, x, y, want);
    const detail = ok ? '' : `want ${want}, last seen ${lastSeen} at ${x},${y}; ${recordFailure(when, what, size)}`;
    check(`${when}: ${what}`, ok, detail);
  };
  // Everything the page draws goes: the app root and whatever overlays,
  // toasts or dialogs it has put beside it in the body.
  await wd.execute(`
    for (const el of [document.documentElement, document.body]) el.style.background = 'transparent';
    for (const el of document.body.children) el.style.display = 'none';`);
  await expect('a transparent page shows what is behind its window', behind);
  await wd.execute("document.body.style.background = 'rgb(0, 0, 255)'");
  await expect('a painted page covers what is behind its window', [0, 0, 255]);
  await wd.execute("document.body.style.background = 'transparent'");
  await expect('a page transparent again shows what is behind its window', behind);
}

async function showMainWindow(wd) {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main page', () => wd.execute('return document.readyState === "complete";'), 60000);
  await wd.waitFor('the main window shown', () => call(wd, 'plugin:window|is_visible', { label: 'main' }), 60000);
}


// The compositor first: it manages the screen before the program's windows exist.
let compositor = startCompositor();
try {
  const deadline = Date.now() + 60000;
  while (!compositing() && Date.now() < deadline) await sleep(100);
  await runSession(bin, async (wd) => {
    await showMainWindow(wd);
    await checkSeeThrough(wd, 'compositor first');
  }, { last: false });
} finally {
  await stopCompositor(compositor);
}

// The compositor later: the window is already on screen when it starts.
compositor = null;
try {
  await runSession(bin, async (wd) => {
    check('compositor later: nothing composites the screen at the start', !compositing());
    await showMainWindow(wd);
    compositor = startCompositor();
    await checkSeeThrough(wd, 'compositor later');
  });
} finally {
  await stopCompositor(compositor);
}
