// End to end, what the screen shows of the main window over a busy program:
// an xterm filled with dark text lies under it. Under xcompmgr (started
// before the program), and again without a compositor, the window's settings
// page reads the same
// whether the xterm is behind it or not: no pixel of the terminal's text
// shows through (pixels of the X server's root window, not WebKit's own
// snapshot). Screenshot: build/tests/e2e/artifacts/readable-*.png.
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
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

skipWithout('python3', 'xdotool', 'xterm', 'xcompmgr');

const screenArea = (r) => JSON.parse(execFileSync('python3', [probe, 'area', r.x, r.y, r.width, r.height].map(String), {
  encoding: 'utf8', maxBuffer: 256 << 20,
}));
const xdotool = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();
const differ = (a, b) => a.some((v, i) => Math.abs(v - b[i]) > 24);

function screenshot(name) {
  const dir = process.env.VELNOR_E2E_ARTIFACTS ?? '.';
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `readable-${name}.png`);
  spawnSync('python3', [join(here, 'source_app.py'), 'screenshot', path]);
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

// Pixels of `rect` that change with what lies behind the window: read with
// the terminal behind, without it, and with it again; a pixel that reads the
// same both times the terminal is there but otherwise without it shows the
// terminal through the window. (A pixel the page itself changes meanwhile,
// such as a blinking caret, does not read the same both times.)
async function showThrough(wd, rect, terminal) {
  const settle = async () => {
    let last = screenArea(rect);
    await wd.waitFor('the screen still', async () => {
      await sleep(300);
      const now = screenArea(rect);
      const still = !now.some((row, y) => row.some((p, x) => differ(p, last[y][x])));
      last = now;
      return still;
    }, 30000).catch(() => {});
    return last;
  };
  const withTerminal = await settle();
  xdotool('windowunmap', '--sync', terminal);
  const without = await settle();
  xdotool('windowmap', '--sync', terminal);
  const again = await settle();
  let through = 0;
  withTerminal.forEach((row, y) => row.forEach((p, x) => {
    if (!differ(p, again[y][x]) && differ(p, without[y][x])) through += 1;
  }));
  return through;
}

async function openSection(wd, id) {
  const point = await screenPointOf(wd, `.vl-nav [data-section="${id}"]`);
  xdotool('mousemove', point.x, point.y);
  xdotool('click', 1);
  return wd.waitFor(`the ${id} section`, () => wd.execute(
    'return document.querySelector(arguments[0])?.getAttribute("aria-current") === "page";',
    [`.vl-nav [data-section="${id}"]`]), 30000).then(() => true, () => false);
}

async function checkReadable(wd, when, terminal) {
  const rect = await contentRect(wd);
  const through = await showThrough(wd, rect, terminal);
  check(`${when}: no pixel of the terminal shows through the settings page`, through === 0,
    `${through} pixels; screen in ${through ? screenshot(`${when.replace(/ /g, '-')}-settings`) : ''}`);
}


// Opens the main window on its settings page over the terminal and checks
// that nothing of the terminal shows through it.
async function settingsOverTerminal(when, last) {
  const terminalProcess = startTerminal();
  try {
    await runSession(bin, async (wd) => {
      await wd.navigate('velnor://localhost/');
      await wd.waitFor('the main page', () => wd.execute('return !!document.querySelector(".vl-nav");'), 60000);
      await wd.waitFor('the main window shown', () => call(wd, 'plugin:window|is_visible', { label: 'main' }), 60000);
      const terminal = await terminalWindow(wd);
      xdotool('windowactivate', '--sync', xdotool('search', '--name', '^Velnor$').split('\n')[0]);
      check(`${when}: the settings section opens`, await openSection(wd, 'settings'));
      await checkReadable(wd, when, terminal);
      screenshot(`${when.replace(/ /g, '-')}-settings-over-terminal`);
    }, { last });
  } finally {
    terminalProcess.kill();
  }
}

const compositor = startCompositor();
try {
  const deadline = Date.now() + 60000;
  while (!compositing() && Date.now() < deadline) await sleep(100);
  check('xcompmgr composites the screen', compositing());
  await settingsOverTerminal('with a compositor', false);
} finally {
  await stopCompositor(compositor);
}
check('nothing composites the screen now', !compositing());
await settingsOverTerminal('without a compositor', true);
