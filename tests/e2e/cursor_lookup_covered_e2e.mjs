// End to end, cursor lookup over a program that stands in front of the main
// window: the real program under Xvfb with openbox, its main window at
// (140, 112) 1000 x 800, an xterm raised over the middle of it, and Tesseract
// reading the screen.
//
//   1. ten words under the pointer in the xterm each read exactly (the main
//      window below them, and beside them in the crop, is never read);
//   2. a pointer on the main window where it shows reads nothing of it.
// Screenshot: build/tests/e2e/artifacts/cursor-covered-*.png.
//
// Env: VELNOR_BIN, VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile), DISPLAY.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ipc } from './panel_fixture.mjs';
import { check, runSession } from './webdriver.mjs';
import { activeWindow, here, waitFor, xdotool } from './main_road.mjs';

const bin = process.env.VELNOR_BIN;
const TEXT = [
  'The library opens early on weekdays and closes late on Fridays.',
  'Visitors should bring a card to borrow books or use the computers.',
  'Quiet rooms are available upstairs for students who need to study.',
  'Children enjoy the reading corner with bright pictures and puzzles.',
];
// Row, column, and the word read at the middle of the cell after that column.
const WORDS = [
  [0, 4, 'library'], [0, 12, 'opens'], [0, 18, 'early'], [1, 0, 'Visitors'], [1, 24, 'card'],
  [1, 32, 'borrow'], [2, 0, 'Quiet'], [2, 39, 'students'], [3, 9, 'enjoy'], [3, 46, 'pictures'],
];
const MAIN = { x: 140, y: 112, width: 1000, height: 800 };
const COLUMNS = 80;
const ROWS = 10;

const tessdata = ['/usr/share/tesseract-ocr/5/tessdata', '/usr/share/tesseract-ocr/4.00/tessdata'];
const missing = ['xterm', 'xwininfo', 'xdotool'].filter((t) => spawnSync('which', [t]).status !== 0);
if (!tessdata.some((dir) => existsSync(join(dir, 'eng.traineddata')))) missing.push('tesseract-ocr-eng');
if (missing.length) {
  console.log(`SKIP: the covered cursor lookup test needs ${missing.join(', ')}`);
  process.exit(77);
}

function screenshot(name) {
  const path = join(process.env.VELNOR_E2E_ARTIFACTS ?? '.', `cursor-covered-${name}.png`);
  spawnSync('/usr/bin/python3', [join(here, 'source_app.py'), 'screenshot', path]);
}

/** The xterm's client window: its id and its inner geometry on screen. */
function terminalWindow(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const line = tree.split('\n').find((l) => l.includes(`"${title}"`));
  const m = line && line.match(/^\s*(0x[0-9a-f]+).*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/);
  if (!m) return null;
  return { xid: parseInt(m[1], 16), width: +m[2], height: +m[3], x: +m[4], y: +m[5] };
}

/** The client the window manager stacks on top of the others. */
function topmostClient() {
  const out = execFileSync('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'], { encoding: 'utf8' });
  const ids = out.match(/0x[0-9a-f]+/gi) ?? [];
  return ids.length ? Number.parseInt(ids[ids.length - 1], 16) : null;
}

/** What a word lookup at a screen point reads; "-" for nothing. */
async function lookup(wd, x, y) {
  try {
    const result = await ipc(wd, 'ocr_cursor_capture', { x, y, scope: 'word', lang: 'en', cjkLatinSpace: true });
    return result?.text ?? '-';
  } catch (error) {
    return /ocr-no-text/.test(String(error)) ? '-' : `error ${String(error).slice(0, 80)}`;
  }
}

const textFile = join(process.env.LOCALAPPDATA, 'lookup-text.txt');
writeFileSync(textFile, `${TEXT.join('\n')}\n`);
let term = null;
try {
  await runSession(bin, async (wd) => {
    await wd.navigate('velnor://localhost/');
    await waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 120_000, 250);
    await ipc(wd, 'plugin:window|set_size', { label: 'main', width: MAIN.width, height: MAIN.height });
    await ipc(wd, 'plugin:window|set_position', { label: 'main', x: MAIN.x, y: MAIN.y });
    await waitFor('the main window in place', async () => {
      const at = await ipc(wd, 'plugin:window|outer_position', { label: 'main' });
      return Math.abs(at.x - MAIN.x) <= 2 && Math.abs(at.y - MAIN.y) <= 2 && (await ipc(wd, 'plugin:window|is_visible', { label: 'main' }));
    }, 60_000, 250);

    term = spawn('xterm', ['-title', 'lookup-covered', '-geometry', `${COLUMNS}x${ROWS}+300+300`, '-e', 'bash', '-c', `cat ${textFile}; sleep 600`], { stdio: 'ignore' });
    let win = await waitFor('the xterm mapped', () => terminalWindow('lookup-covered'), 60_000, 100);
    // The main window may still come forward as it finishes showing: the
    // xterm is raised until it is the topmost client and stays there.
    const inFront = () => {
      if (activeWindow() === win.xid && topmostClient() === win.xid) return true;
      xdotool('windowactivate', String(win.xid));
      xdotool('windowraise', String(win.xid));
      return false;
    };
    await waitFor('the xterm in front', inFront, 60_000, 250);
    // The window manager moves the client into its frame after mapping it:
    // its place counts once two reads in a row agree.
    win = await waitFor('the xterm settled in its frame', () => {
      const before = JSON.stringify(win);
      win = terminalWindow('lookup-covered') ?? win;
      return JSON.stringify(win) === before ? win : null;
    }, 60_000, 250);
    const cw = (win.width - 4) / COLUMNS;
    const ch = Math.floor((win.height - 4) / ROWS);
    const at = (row, column) => ({ x: Math.round(win.x + 2 + (column + 1.5) * cw), y: win.y + 2 + row * ch + Math.floor(ch / 2) });
    const inside = (p) => p.x >= MAIN.x && p.y >= MAIN.y && p.x < MAIN.x + MAIN.width && p.y < MAIN.y + MAIN.height;
    check('the xterm lies over the main window', inside({ x: win.x, y: win.y }) && inside({ x: win.x + win.width, y: win.y + win.height }),
      JSON.stringify(win));

    // The terminal has drawn its text once the first word reads.
    const first = at(0, 4);
    await waitFor('the xterm text drawn', async () => inFront() && (await lookup(wd, first.x, first.y)) === 'library', 60_000, 500)
      .catch(() => {});
    check('the xterm is the topmost window', topmostClient() === win.xid, String(topmostClient()));
    screenshot('xterm');
    for (const [row, column, word] of WORDS) {
      const p = at(row, column);
      check(`1. the word under the pointer at row ${row}, column ${column}`, (await lookup(wd, p.x, p.y)) === word,
        `${word} at ${JSON.stringify(p)}: got ${await lookup(wd, p.x, p.y)}`);
    }

    // Beside the xterm the main window shows: what it shows is never read.
    const beside = [{ x: MAIN.x + 40, y: MAIN.y + 60 }, { x: MAIN.x + 120, y: MAIN.y + 400 }, { x: win.x + win.width + 60, y: win.y + 20 }];
    for (const p of beside) {
      const got = await lookup(wd, p.x, p.y);
      check(`2. the main window at ${p.x},${p.y} reads nothing`, got === '-', got);
    }
  });
} finally {
  term?.kill();
}
