// End to end, what the screen shows of the main window over a busy program
// (an xterm filled with dark text lies under it), on the pixels of the X
// server's root window, not WebKit's own snapshot: after each of three
// compositor stop/start cycles, and once the compositor is gone, a click on
// another section in the sidebar (through XTest) changes what the screen
// shows: the window still draws and takes its clicks.
// Screenshots of failures: build/tests/e2e/artifacts/restart-*.png.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { compositing, startCompositor, stopCompositor } from './compositor.mjs';
import { check, rawIpcScript, runSession, skipWithout } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const here = dirname(fileURLToPath(import.meta.url));
const probe = join(here, 'root_pixel.py');

skipWithout('python3', 'xdotool', 'xterm', 'xcompmgr');

const screenArea = (r) => JSON.parse(execFileSync('python3', [probe, 'area', r.x, r.y, r.width, r.height].map(String), {
  encoding: 'utf8', maxBuffer: 256 << 20,
}));
const xdotool = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();
const differ = (a, b) => a.some((v, i) => Math.abs(v - b[i]) > 24);

function screenshot(name) {
  const dir = process.env.VELNOR_E2E_ARTIFACTS ?? '.';
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `restart-${name}.png`);
  spawnSync('/usr/bin/python3', [join(here, 'source_app.py'), 'screenshot', path]);
  return path;
}

const call = async (wd, cmd, args = {}) => {
  const { reply } = await wd.executeAsync(rawIpcScript, [JSON.stringify({ cmd, args })]);
  return JSON.parse(reply).ok;
};

// Part of the window's content on screen, from its left edge: the sidebar
// and the top of the page beside it, below the title bar and inside the
// rounded corners (the screen is read pixel by pixel: a part is quicker).
async function contentRect(wd) {
  const position = await call(wd, 'plugin:window|inner_position', { label: 'main' });
  const size = await call(wd, 'plugin:window|inner_size', { label: 'main' });
  const inset = 12, top = 48;
  return {
    x: position.x + inset, y: position.y + top,
    width: Math.min(size.width - 2 * inset, 640), height: Math.min(size.height - top - inset, 400),
  };
}

// The screen point of the middle of a page element (physical pixels).
async function screenPointOf(wd, selector) {
  const position = await call(wd, 'plugin:window|inner_position', { label: 'main' });
  const box = await wd.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: (r.x + r.width / 2) * devicePixelRatio, y: (r.y + r.height / 2) * devicePixelRatio };`, [selector]);
  return { x: Math.round(position.x + box.x), y: Math.round(position.y + box.y) };
}

// An xterm over the whole screen, filled with dark text on white.
function startTerminal() {
  const text = join(here, '..', '..', 'README.md');
  return spawn('xterm', ['-name', 'velnor-e2e-busy', '-T', 'velnor-e2e-busy', '-geometry', '200x80+0+0', '-bg', 'white',
    '-fg', 'black', '-e', 'bash', '-c', `for i in 1 2 3; do cat '${text}'; done; exec sleep 100000`], { stdio: 'ignore' });
}

async function terminalWindow(wd) {
  return wd.waitFor('the terminal on screen', () => {
    try {
      return xdotool('search', '--onlyvisible', '--name', 'velnor-e2e-busy').split('\n')[0] || false;
    } catch {
      return false;
    }
  }, 60000);
}

async function openSection(wd, id) {
  const point = await screenPointOf(wd, `.vl-nav [data-section="${id}"]`);
  xdotool('mousemove', point.x, point.y);
  xdotool('click', 1);
  return wd.waitFor(`the ${id} section`, () => wd.execute(
    'return document.querySelector(arguments[0])?.getAttribute("aria-current") === "page";',
    [`.vl-nav [data-section="${id}"]`]), 30000).then(() => true, () => false);
}

async function waitCompositing(wd, want) {
  await wd.waitFor(want ? 'a compositing manager' : 'no compositing manager', async () => compositing() === want, 60000);
}

// Whether the window draws a page change: the screen over its content
// changes once another section is clicked.
async function checkStillDraws(wd, when, section) {
  const rect = await contentRect(wd);
  const before = screenArea(rect);
  const opened = await openSection(wd, section);
  check(`${when}: a click in the sidebar opens ${section}`, opened);
  const drawn = await wd.waitFor(`${when}: the screen shows ${section}`, () => {
    const now = screenArea(rect);
    return now.some((row, y) => row.some((p, x) => differ(p, before[y][x])));
  }, 30000).then(() => true, () => false);
  check(`${when}: the window draws the ${section} page`, drawn, drawn ? '' : screenshot(`${when.replace(/ /g, '-')}-draws`));
}

let compositor = startCompositor();
const terminalProcess = startTerminal();
try {
  await runSession(bin, async (wd) => {
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the main page', () => wd.execute('return !!document.querySelector(".vl-nav");'), 60000);
    await wd.waitFor('the main window shown', () => call(wd, 'plugin:window|is_visible', { label: 'main' }), 60000);
    await waitCompositing(wd, true);
    await terminalWindow(wd);
    xdotool('windowactivate', '--sync', xdotool('search', '--name', '^Velnor$').split('\n')[0]);
    check('the settings section opens', await openSection(wd, 'settings'));

    const sections = ['services', 'ocr', 'settings'];
    for (let cycle = 0; cycle < 3; cycle++) {
      await stopCompositor(compositor);
      await waitCompositing(wd, false);
      compositor = startCompositor();
      await waitCompositing(wd, true);
      await checkStillDraws(wd, `after compositor restart ${cycle + 1}`, sections[cycle]);
    }

    await stopCompositor(compositor);
    await waitCompositing(wd, false);
    await checkStillDraws(wd, 'without a compositor', 'library');
  });
} finally {
  await stopCompositor(compositor);
  terminalProcess.kill();
}
