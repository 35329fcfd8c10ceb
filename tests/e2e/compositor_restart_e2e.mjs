// End to end, what the screen shows of the main window over a busy program
// (an xterm filled with dark text lies under it), on the pixels of the X
// server's root window, not WebKit's own snapshot: after each of three
// compositor stop/start cycles, and once the compositor is gone, a click on
// another section in the sidebar (through XTest) changes what the screen
// shows: the window still draws and takes its clicks.
// Screenshots of failures: build/tests/e2e/artifacts/restart-*.png.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { execFileSync, spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { compositing, startCompositor, stopCompositor } from './compositor.mjs';
import { ipc } from './panel_fixture.mjs';
import { mainContentRect, openSection, screenshot } from './main_window_screen.mjs';
import { check, runSession, skipWithout } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const here = dirname(fileURLToPath(import.meta.url));
const probe = join(here, 'root_pixel.py');

skipWithout('python3', 'xdotool', 'xterm', 'xcompmgr');

const screenArea = (r) => JSON.parse(execFileSync('python3', [probe, 'area', r.x, r.y, r.width, r.height].map(String), {
  encoding: 'utf8', maxBuffer: 256 << 20,
}));
const xdotool = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();
const differ = (a, b) => a.some((v, i) => Math.abs(v - b[i]) > 24);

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

async function waitCompositing(wd, want) {
  await wd.waitFor(want ? 'a compositing manager' : 'no compositing manager', async () => compositing() === want, 60000);
}

// Whether the window draws a page change: the screen over its content
// changes once another section is clicked.
async function checkStillDraws(wd, when, section) {
  const rect = await mainContentRect(wd);
  const before = screenArea(rect);
  const opened = await openSection(wd, section);
  check(`${when}: a click in the sidebar opens ${section}`, opened);
  const drawn = await wd.waitFor(`${when}: the screen shows ${section}`, () => {
    const now = screenArea(rect);
    return now.some((row, y) => row.some((p, x) => differ(p, before[y][x])));
  }, 30000).then(() => true, () => false);
  check(`${when}: the window draws the ${section} page`, drawn, drawn ? '' : screenshot(`restart-${when.replace(/ /g, '-')}-draws`));
}

let compositor = startCompositor();
const terminalProcess = startTerminal();
try {
  await runSession(bin, async (wd) => {
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the main page', () => wd.execute('return !!document.querySelector(".vl-nav");'), 60000);
    await wd.waitFor('the main window shown', () => ipc(wd, 'plugin:window|is_visible', { label: 'main' }), 60000);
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
