// End to end, without WebDriver: the program as a user starts it, its main
// window on the first section's settings. Five wheel clicks over the page,
// sent through XTest, must move the page's pixels on the screen (the X
// server's root window) by the distance scrolled, not only its scroll bar,
// which is left out of the part read: under xcompmgr, and again without a
// compositor after three compositor restarts.
// Screenshots of failures: build/tests/e2e/artifacts/wheel-scroll-*.png.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { compositing, startCompositor, stopCompositor } from './compositor.mjs';
import { check, skipWithout } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const here = dirname(fileURLToPath(import.meta.url));
const probe = join(here, 'root_pixel.py');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

skipWithout('python3', 'xdotool', 'xcompmgr');

const screenArea = (r) => JSON.parse(execFileSync('python3', [probe, 'area', r.x, r.y, r.width, r.height].map(String), {
  encoding: 'utf8', maxBuffer: 256 << 20,
}));
const xdotool = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();
const differ = (a, b) => a.some((v, i) => Math.abs(v - b[i]) > 24);
const sameRow = (a, b) => !a.some((p, x) => differ(p, b[x]));
const sameArea = (a, b) => a.every((row, y) => sameRow(row, b[y]));
let failed = false;
const expect = (name, ok, detail) => {
  check(name, ok, detail);
  if (!ok) failed = true;
};

async function waitFor(what, probeOnce, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = await probeOnce();
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(250);
  }
}

function screenshot(name) {
  const dir = process.env.VELNOR_E2E_ARTIFACTS ?? '.';
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  spawnSync('/usr/bin/python3', [join(here, 'source_app.py'), 'screenshot', path]);
  return path;
}

// The main window's geometry once it is on screen at its full size.
function mainWindow() {
  let ids = [];
  try {
    ids = xdotool('search', '--onlyvisible', '--name', '^Velnor$').split('\n').filter(Boolean);
  } catch {
    return null;
  }
  for (const id of ids) {
    const shell = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
    const geometry = { x: +shell.X, y: +shell.Y, width: +shell.WIDTH, height: +shell.HEIGHT };
    if (geometry.width >= 600 && geometry.height >= 400) return geometry;
  }
  return null;
}

// The distance the page moved up on screen, if `after` shows `before` moved
// (nothing else changes: the pixels of a row scrolled are the same). Rows
// count only where the page differs from the row `shift` below.
function scrolledBy(before, after) {
  const rows = (area) => area.map((row) => row.map((p) => p.join(',')).join(' '));
  const old = rows(before), now = rows(after);
  for (let shift = 4; shift < old.length - 20; shift++) {
    let telling = 0, moved = 0;
    for (let y = 0; y + shift < old.length; y++) {
      if (old[y] === old[y + shift]) continue;
      telling += 1;
      if (now[y] === old[y + shift]) moved += 1;
    }
    if (telling > 20 && moved >= telling * 0.9) return shift;
  }
  return 0;
}

// Five wheel clicks down over the page: the screen shows it moved.
async function checkWheelMoves(when, rect) {
  xdotool('mousemove', rect.x + Math.round(rect.width / 2), rect.y + Math.round(rect.height / 2));
  // The page drawn and still (a hover effect under the pointer included).
  let last = screenArea(rect);
  const before = await waitFor(`${when}: the page drawn and still`, async () => {
    await sleep(500);
    const now = screenArea(rect);
    const still = sameArea(now, last) && now.filter((row, y) => y > 0 && !sameRow(row, now[y - 1])).length > 20;
    last = now;
    return still ? now : null;
  }, 120000);
  for (let i = 0; i < 5; i++) xdotool('click', 5);
  const shift = await waitFor(`${when}: the screen shows the page scrolled`, async () => scrolledBy(before, screenArea(rect)),
    30000).catch(() => 0);
  expect(`${when}: a wheel scroll moves the page's pixels on screen`, shift > 0,
    `the screen in ${screenshot(`wheel-scroll-${when.replace(/ /g, '-')}`)}`);
}

let compositor = startCompositor();
const program = spawn(bin, [], { stdio: 'ignore' });
try {
  await waitFor('a compositing manager', async () => compositing(), 60000);
  const window = await waitFor('the main window on screen', async () => mainWindow(), 120000);
  // The page beside the sidebar, inside the window's edges and left of its
  // scroll bar.
  const rect = {
    x: window.x + Math.round(window.width * 0.3), y: window.y + Math.round(window.height * 0.2),
    width: Math.round(window.width * 0.7) - 40, height: Math.round(window.height * 0.6),
  };
  await checkWheelMoves('with a compositor', rect);
  for (let cycle = 0; cycle < 3; cycle++) {
    await stopCompositor(compositor);
    compositor = startCompositor();
    await waitFor('a compositing manager again', async () => compositing(), 60000);
  }
  await stopCompositor(compositor);
  await checkWheelMoves('without a compositor, after three compositor restarts', rect);
} catch (error) {
  expect('end-to-end run', false, `${error.stack ?? error}; the screen in ${screenshot('wheel-scroll')}`);
} finally {
  program.kill();
  await stopCompositor(compositor);
}
process.exit(failed ? 1 : 0);
