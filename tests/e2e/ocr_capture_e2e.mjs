// End to end: a screenshot capture recognised by the built-in Tesseract OCR.
// xmessage puts known text on the screen, ocr.debugStartScreenshotCapture
// opens the native overlay, and an XTest drag over the text ends the capture:
// the OCR window's state turns "done" with that text, and the history keeps
// the capture's row and its PNG.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { noteOnTop, showNote } from './note_window.mjs';
import { check, runSession, skipWithout } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));

skipWithout('xdotool', 'xmessage', 'tesseract');

const bin = process.env.VELNOR_BIN;
const WORD = 'VELNOR';
const sh = (cmd, ...args) => execFileSync(cmd, args.map(String)).toString().trim();

// The capture's row in the profile's client database (read beside the running program).
function historyRows(captureId) {
  const root = process.env.LOCALAPPDATA ?? '.';
  const find = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isFile() && entry.name === 'velnor.db') return path;
      if (entry.isDirectory()) {
        const found = find(path);
        if (found) return found;
      }
    }
    return null;
  };
  const db = find(root);
  if (!db || !captureId) return [];
  const script = 'import sqlite3,sys,json; c=sqlite3.connect(sys.argv[1]); print(json.dumps(c.execute("SELECT image_path FROM ocr_captures WHERE id=?", (sys.argv[2],)).fetchall()))';
  try {
    return JSON.parse(sh('python3', '-c', script, db, captureId));
  } catch {
    return [];
  }
}

const bus = async (wd, id, args = {}) =>
  wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r }), (e) => done({ err: String(e && e.message || e) }));`,
    [id, args],
  );

/** Dark (text) pixels of the screen in a rectangle, read through libX11. */
function darkPixels(x, y, width, height) {
  const out = spawnSync('/usr/bin/python3', [join(here, 'root_pixel.py'), 'area', String(x), String(y), String(width), String(height)], {
    encoding: 'utf8',
    timeout: 30_000,
  });
  if (out.status !== 0) return 0;
  let n = 0;
  for (const row of JSON.parse(out.stdout)) for (const [r, g, b] of row) n += r + g + b < 200 ? 1 : 0;
  return n;
}

await runSession(bin, async (wd) => {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main window bus', () =>
    wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
  await wd.waitFor('the screenshot services', async () => !!(await bus(wd, 'ocr.getScreenshotOverlayProvider')).ok, 60000);

  // Below the main window (1000 x 800, centred on the 1280 x 1024 screen):
  // the program may raise it again after the note was raised, and a note
  // under it would leave the capture nothing of the note to read.
  const note = await showNote(wd, `${WORD} CAPTURE TEXT`, { x: 40, y: 940 });
  try {
    const geometry = sh('xdotool', 'search', '--onlyvisible', '--class', 'Xmessage', 'getwindowgeometry', '--shell');
    const at = Object.fromEntries(geometry.split('\n').map((line) => line.split('=')));
    const [x, y, w, h] = [Number(at.X), Number(at.Y), Number(at.WIDTH), Number(at.HEIGHT)];
    // Mapped is not painted, and a program window shown later may cover it
    // (its text would pass for the note's): raised until the window manager
    // stacks it on top and its text is on the screen there.
    await wd.waitFor('the note painted on top', () => {
      sh('xdotool', 'search', '--onlyvisible', '--class', 'Xmessage', 'windowraise');
      return noteOnTop() && darkPixels(x, y, w, h) > 50;
    }, 60000);

    const started = await bus(wd, 'ocr.debugStartScreenshotCapture');
    check('the capture starts', started.ok?.started === true, JSON.stringify(started));
    sh('xdotool', 'mousemove', x - 10, y - 10, 'mousedown', 1, 'mousemove', x + w / 2, y + 20, 'mousemove', x + w + 10, y + 40);
    sh('xdotool', 'mouseup', 1);

    let state = null;
    await wd.waitFor('the OCR window done', async () => {
      state = (await bus(wd, 'ocr.getState')).ok ?? null;
      return state?.status === 'done' || state?.status === 'error';
    }, 90000).catch(() => {});
    check('recognition ends done', state?.status === 'done', JSON.stringify(state));
    check('the text on screen is recognised', typeof state?.text === 'string' && state.text.toUpperCase().includes(WORD), JSON.stringify(state?.text));

    const captureId = state?.currentCaptureId ?? '';
    let rows = [];
    await wd.waitFor('the history row', () => {
      rows = historyRows(captureId);
      return rows.length > 0;
    }, 30000).catch(() => {});
    check('the capture has its history row', rows.length === 1, JSON.stringify(rows));
    const image = rows[0]?.[0] ?? '';
    check('the capture image is kept as a PNG', image.endsWith('.png') && existsSync(image), image);
    // What was read, for a look when the text was not the note's.
    if (existsSync(image)) copyFileSync(image, join(process.env.VELNOR_E2E_ARTIFACTS ?? '.', 'ocr-capture-crop.png'));
  } finally {
    note.kill();
  }
});
