// End to end, what the screen shows of the windows that carry text over a
// busy program: an xterm filled with dark text lies under them. Under
// xcompmgr (started before the program), and again without a compositor, no
// pixel of the terminal's text shows through
//   - the main window's settings page,
//   - the translation panel after an Apertium translation: its input and the
//     Apertium card,
//   - the cursor-lookup card shown for a word of the terminal under the pointer.
// Read on the pixels of the X server's root window, not WebKit's own snapshot:
// each region is read with the terminal behind it, without it and with it
// again. The default theme is the translucent one, whose tint alone would let
// the terminal through. Screenshots: build/tests/e2e/artifacts/readable-*.png.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { compositing, startCompositor, stopCompositor } from './compositor.mjs';
import { APERTIUM_REF, apertiumOnlyProfile, controls, ON_SCREEN_MS, waitFor } from './main_road.mjs';
import { bus, ipc } from './panel_fixture.mjs';
import { mainContentRect, openSection, screenshot } from './main_window_screen.mjs';
import { check, runSession, skipWithout } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const here = dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const CURSOR_WORKFLOW = 'app:workflow/cursor-translate-word';
// The word the cursor lookup reads, alone on the terminal's first line.
const WORD = 'house';

skipWithout('python3', 'xdotool', 'xwininfo', 'xterm', 'xcompmgr', 'tesseract');
if (!['/usr/share/tesseract-ocr/5/tessdata', '/usr/share/tesseract-ocr/4.00/tessdata'].some((d) => existsSync(join(d, 'eng.traineddata')))) {
  console.log('SKIP: needs tesseract-ocr-eng');
  process.exit(77);
}
// The accessibility bus tells where the panel's and the card's controls are.
delete process.env.NO_AT_BRIDGE;

const screenArea = (r) => JSON.parse(execFileSync('python3', [join(here, 'root_pixel.py'), 'area', r.x, r.y, r.width, r.height].map(String), {
  encoding: 'utf8', maxBuffer: 256 << 20,
}));
const xdotool = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();
// The screen reads back exactly what was drawn: a small step counts. Through
// the main window's tint of the translucent theme, the terminal's black text
// reads only about 20 levels darker than the white around it.
const differ = (a, b) => a.some((v, i) => Math.abs(v - b[i]) > 6);
const slug = (text) => text.replace(/[^a-z0-9]+/gi, '-').toLowerCase();

async function windowRect(wd, label) {
  const position = await ipc(wd, 'plugin:window|inner_position', { label });
  const size = await ipc(wd, 'plugin:window|inner_size', { label });
  return { ...position, ...size };
}

const inside = (c, r) => c.width > 0 && c.height > 0 && c.x >= r.x && c.y >= r.y &&
  c.x + c.width <= r.x + r.width && c.y + c.height <= r.y + r.height;

function union(boxes) {
  const x = Math.min(...boxes.map((b) => b.x)), y = Math.min(...boxes.map((b) => b.y));
  return {
    x, y,
    width: Math.max(...boxes.map((b) => b.x + b.width)) - x,
    height: Math.max(...boxes.map((b) => b.y + b.height)) - y,
  };
}

// An xterm over the whole screen, filled with dark text on white in a font
// that recognition reads; the first line holds the lookup's word alone. Each
// SIGUSR1 to its shell (pid in `pidFile`) blanks the screen or draws the
// same text again: the windows above it keep their stacking and focus.
function startTerminal(pidFile) {
  const text = join(here, '..', '..', 'README.md');
  const fill = `echo $$ > '${pidFile}'
    draw() { clear; for i in 1 2 3; do cat '${text}'; done; tput cup 0 0; printf '${WORD}\\033[K'; }
    shown=1; trap 'if [ $shown = 1 ]; then clear; shown=0; else draw; shown=1; fi' USR1
    draw; while :; do sleep 1000 & wait $!; done`;
  return spawn('xterm', ['-name', 'velnor-e2e-busy', '-T', 'velnor-e2e-busy', '-geometry', '140x60+0+0', '-fa', 'DejaVu Sans Mono',
    '-fs', '12', '-bg', 'white', '-fg', 'black', '-e', 'bash', '-c', fill], { stdio: 'ignore' });
}

// The terminal's window and the pid of its shell.
async function terminalWindow(pidFile) {
  const xid = await waitFor('the terminal on screen', () => {
    try {
      return xdotool('search', '--onlyvisible', '--name', 'velnor-e2e-busy').split('\n')[0] || false;
    } catch {
      return false;
    }
  }, 60000, 100);
  const shell = await waitFor('the terminal\'s shell', () => {
    try {
      return Number(readFileSync(pidFile, 'utf8').trim()) || false;
    } catch {
      return false;
    }
  }, 60000, 100);
  return { xid, shell };
}

// The screen point in the middle of the terminal's first word (its grid of
// 140 × 60 cells fills the window but for a 2 px border).
function firstWordPoint(terminal) {
  const g = geometry(terminal.xid);
  const cell = { width: (g.width - 4) / 140, height: (g.height - 4) / 60 };
  return { x: Math.round(g.x + 2 + cell.width * WORD.length / 2), y: Math.round(g.y + 2 + cell.height / 2) };
}

// Where the terminal's window is on screen (xwininfo's absolute corner: the
// window manager's frame lies around it).
function geometry(xid) {
  const info = execFileSync('xwininfo', ['-id', xid], { encoding: 'utf8' });
  const field = (name) => Number(new RegExp(`${name}:\\s*(-?\\d+)`).exec(info)[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
}

// Pixels of `rect` that change with what lies behind the window: read with
// the terminal's text behind, with the terminal blank, and with the text
// again; a pixel that reads the same both times the text is there but
// otherwise without it shows the terminal through the window. A pixel the
// page changes by itself (a blinking caret) is left out: once a state reads
// still, it is read for 1.2 s more, longer than a blink, and a pixel that
// changes meanwhile is the page's own. Answers {through, changed, live}:
// `changed` counts the other pixels that differ between the two reads with
// the text behind, which would hide a fault: the scene must come back as it was.
async function showThrough(rect, terminal) {
  const toggle = () => process.kill(terminal.shell, 'SIGUSR1');
  const live = new Set();
  const changes = (a, b) => {
    const found = [];
    a.forEach((row, y) => row.forEach((p, x) => { if (differ(p, b[y][x])) found.push(y * rect.width + x); }));
    return found;
  };
  // Waits until two reads agree (the terminal has drawn), then reads three
  // more times and counts what still changes as the page's own.
  const settle = async () => {
    let last = screenArea(rect);
    await waitFor('the screen still', async () => {
      await sleep(400);
      const now = screenArea(rect);
      const still = changes(now, last).length === 0;
      last = now;
      return still;
    }, 30000, 0).catch(() => {});
    for (let i = 0; i < 3; i++) {
      await sleep(400);
      const now = screenArea(rect);
      for (const index of changes(now, last)) live.add(index);
      last = now;
    }
    return last;
  };
  const withText = await settle();
  toggle();
  const blank = await settle();
  toggle();
  const again = await settle();
  let through = 0, changed = 0;
  withText.forEach((row, y) => row.forEach((p, x) => {
    if (live.has(y * rect.width + x)) return;
    if (differ(p, again[y][x])) changed += 1;
    else if (differ(p, blank[y][x])) through += 1;
  }));
  return { through, changed, live: live.size };
}

async function checkReadable(when, what, rect, terminal) {
  const { through, changed, live } = await showThrough(rect, terminal);
  const shot = screenshot(`readable-${slug(when)}-${slug(what)}`);
  const pixels = rect.width * rect.height;
  console.log(`     ${what}: ${JSON.stringify({ x: rect.x, y: rect.y, width: rect.width, height: rect.height })}, ` +
    `${through} pixels through, ${changed} changed, ${live} the page's own`);
  check(`${when}: ${what} reads the same before and after the terminal's text was blanked and drawn again`, changed <= pixels / 100,
    `${changed} of ${pixels} pixels changed; screen in ${shot}`);
  check(`${when}: no pixel of the terminal shows through ${what}`, through === 0,
    `${through} of ${pixels} pixels (${live} left out as the page's own) in ${JSON.stringify(rect)}; screen in ${shot}`);
}

async function settingsPage(wd, when, terminal) {
  xdotool('windowactivate', '--sync', xdotool('search', '--name', '^Velnor$').split('\n')[0]);
  check(`${when}: the settings section opens`, await openSection(wd, 'settings'));
  await checkReadable(when, 'the settings page', await mainContentRect(wd), terminal);
  await ipc(wd, 'plugin:window|hide', { label: 'main' });
}

// The panel translates with Apertium beside the pointer, over the terminal.
async function panel(wd, when, terminal) {
  xdotool('mousemove', 300, 300);
  await bus(wd, 'translate.panel.translateText', {
    text: 'The house is red.', sourceLang: 'en', targetLang: 'es', openIntent: 'explicitOpen',
    windowPosition: 'smart-follow', cursorPosition: { x: 300, y: 300 },
  });
  const answered = await waitFor('the Apertium card answering', async () => {
    const state = await bus(wd, 'translate.panel.getState');
    return state.sources?.[APERTIUM_REF]?.status === 'done';
  }, 90000, 250).then(() => true, () => false);
  check(`${when}: the panel shows Apertium's answer`, answered);
  const rect = await windowRect(wd, 'translation');
  const inPanel = (c) => inside(c, rect);
  const input = await waitFor('the panel\'s input on screen', () => controls(/.*/, 'entry').find(inPanel), ON_SCREEN_MS, 250).catch(() => null);
  const answer = await waitFor('the Apertium answer on screen', () => controls(/^La casa es roja\.$/).find(inPanel), ON_SCREEN_MS, 250).catch(() => null);
  const header = controls(/Apertium/, 'push button').find(inPanel);
  check(`${when}: the panel's input and its Apertium card are on screen`, !!input && !!answer && !!header,
    JSON.stringify({ rect, input, answer, header }));
  if (input) await checkReadable(when, 'the panel\'s input', input, terminal);
  if (answer && header) await checkReadable(when, 'the Apertium card', union([header, answer]), terminal);
  await ipc(wd, 'hide_window', { label: 'translation' });
}

// The cursor lookup of the terminal's word under the pointer shows its card beside it.
async function cursorCard(wd, when, terminal) {
  const pointer = firstWordPoint(terminal);
  xdotool('mousemove', pointer.x, pointer.y);
  await bus(wd, 'workflow.run', { id: CURSOR_WORKFLOW, cursorPosition: pointer }).catch((e) => console.log(`note: ${e.message}`));
  let state = null;
  const shown = await waitFor('the card with the translation', async () => {
    state = await bus(wd, 'capsule.getMiniDebugState').catch(() => state);
    return state?.visible && state?.viewState === 'result' && state?.draft?.resultText;
  }, 90000, 250).then(() => true, () => false);
  check(`${when}: the cursor lookup shows its card`, shown, JSON.stringify(state).slice(0, 600));
  if (!shown) return;
  const rect = await windowRect(wd, 'capsule');
  // The card's own controls, not the window and page that hold them.
  const parts = await waitFor('the card\'s controls on screen', () => {
    const found = controls(/.+/).filter((c) => inside(c, rect) && !['frame', 'document web'].includes(c.role));
    return found.length ? found : null;
  }, ON_SCREEN_MS, 250).catch(() => null);
  check(`${when}: the card's text is on screen`, !!parts, JSON.stringify(rect));
  if (parts) await checkReadable(when, 'the cursor-lookup card', union(parts), terminal);
  await ipc(wd, 'hide_ocr_word_highlight').catch(() => {});
}

// All three surfaces over the terminal, in one run of the program.
async function surfacesOverTerminal(when, last) {
  const pidFile = join(process.env.LOCALAPPDATA, `terminal-${slug(when)}.pid`);
  const terminalProcess = startTerminal(pidFile);
  try {
    await runSession(bin, async (wd) => {
      await wd.navigate('velnor://localhost/');
      await wd.waitFor('the main page', () => wd.execute('return !!document.querySelector(".vl-nav");'), 60000);
      await wd.waitFor('the main window shown', () => ipc(wd, 'plugin:window|is_visible', { label: 'main' }), 60000);
      await waitFor('the Apertium service ready', async () => {
        const routing = await bus(wd, 'capability.debugRouting');
        const providers = (routing ?? []).find((r) => r.capability === 'translation')?.providers ?? [];
        return providers.some((p) => p.status === 'ready' && JSON.stringify(p).includes(APERTIUM_REF));
      }, 120000, 250);
      const terminal = await terminalWindow(pidFile);
      await settingsPage(wd, when, terminal);
      await panel(wd, when, terminal);
      await cursorCard(wd, when, terminal);
    }, { last });
  } finally {
    terminalProcess.kill();
  }
}

const { apy, ai } = await apertiumOnlyProfile((settings) => {
  settings['ocr.enabled'] = true;
  // The card stays while its pixels are read.
  settings['translation.miniInactivityTimeout'] = 600000;
});
try {
  const compositor = startCompositor();
  try {
    const deadline = Date.now() + 60000;
    while (!compositing() && Date.now() < deadline) await sleep(100);
    check('xcompmgr composites the screen', compositing());
    await surfacesOverTerminal('with a compositor', false);
  } finally {
    await stopCompositor(compositor);
  }
  check('nothing composites the screen now', !compositing());
  await surfacesOverTerminal('without a compositor', true);
} finally {
  await ai.close();
  await apy.stop();
}
