// End to end: what the capture overlay shows, read from the X server's
// screen (the root window), on two 1920 x 1080 monitors split by xrandr
// (VELNOR_E2E_SCREEN=3840x1080x24), with xcompmgr
// when VELNOR_E2E_COMPOSITOR=1 and without a compositor otherwise. The
// capture opens with the monitor under the pointer framed and the other
// dimmed; a drag dims everything but its rectangle, which is framed; a 2 x 2
// drag returns to the first look; Escape ends the capture and lets another
// client grab keyboard and pointer. A capture on the right monitor opens the
// OCR window beside the region, on that monitor.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { showNote } from './note_window.mjs';
import { busCall, check, hostCall, runSession, skipWithout } from './webdriver.mjs';

skipWithout('xdotool', 'xrandr', 'xmessage');
const composited = process.env.VELNOR_E2E_COMPOSITOR === '1';
if (composited) skipWithout('xcompmgr');

const here = dirname(fileURLToPath(import.meta.url));
const bin = process.env.VELNOR_BIN;
const sh = (cmd, ...args) => execFileSync(cmd, args.map(String)).toString().trim();
const py = (...args) => spawnSync('/usr/bin/python3', [join(here, 'root_pixel.py'), ...args.map(String)], { encoding: 'utf8', timeout: 30_000 });
const pixel = (x, y) => py('pixel', x, y).stdout.trim().split(' ').map(Number);
const FRAME = [32, 128, 240];
const near = (a, b) => a.length === 3 && a.every((v, i) => Math.abs(v - b[i]) <= 4);
const dim = (c) => c.map((v) => Math.floor((v * 140) / 255));

const call = hostCall;
const bus = busCall;

/** Waits until every point shows its colour; answers the first that does not, or null. */
async function look(wd, what, points) {
  let miss = null;
  await wd.waitFor(what, () => {
    miss = null;
    for (const [x, y, want] of points) {
      const got = pixel(x, y);
      if (!near(got, want)) {
        miss = `(${x},${y}) shows ${got} wants ${want}`;
        return false;
      }
    }
    return true;
  }, 30000).catch(() => {});
  return miss;
}

sh('xrandr', '--setmonitor', 'velnor-left', '1920/508x1080/286+0+0', 'screen');
sh('xrandr', '--setmonitor', 'velnor-right', '1920/508x1080/286+1920+0', 'none');
// A grey desktop, so that dimming shows on it.
sh('xsetroot', '-solid', '#808080');
let compositor = null;
if (composited) {
  compositor = spawn('xcompmgr', [], { stdio: 'ignore' });
}

try {
  await runSession(bin, async (wd) => {
    if (composited) await wd.waitFor('the compositor', () => py('compositing').status === 0, 30000);
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
    await wd.waitFor('the screenshot services', async () => !!(await bus(wd, 'ocr.getScreenshotOverlayProvider')).ok, 60000);
    // The main window (1000 x 800, centred on the screen) covers the middle:
    // the points read below lie outside it, and each is compared with what
    // the same point showed before the capture.
    const note = await showNote(wd, 'VELNOR OVERLAY REGION', { x: 2600, y: 960 });
    try {
      sh('xdotool', 'mousemove', 100, 100);
      const points = { inLeft: [60, 60], inRight: [3700, 60], rightInside: [2800, 1000], rightOutside: [3500, 700] };
      const before = Object.fromEntries(Object.entries(points).map(([k, [x, y]]) => [k, pixel(x, y)]));

      const started = await bus(wd, 'ocr.debugStartScreenshotCapture');
      check('the capture starts', started.ok?.started === true, JSON.stringify(started));
      const first = [[0, 0, FRAME], [1919, 300, FRAME], [...points.inLeft, before.inLeft], [...points.inRight, dim(before.inRight)], [...points.rightOutside, dim(before.rightOutside)]];
      let miss = await look(wd, 'the first look', first);
      check('the monitor under the pointer is framed and the other dimmed', miss === null, miss ?? '');

      // A drag on the right monitor, from (2580, 940) to (3000, 1060).
      sh('xdotool', 'mousemove', 2580, 940, 'mousedown', 1, 'mousemove', 2700, 1000, 'mousemove', 3000, 1060);
      miss = await look(wd, 'the dragged rectangle', [[2580, 940, FRAME], [2999, 1000, FRAME], [...points.rightInside, before.rightInside], [...points.rightOutside, dim(before.rightOutside)], [...points.inLeft, dim(before.inLeft)]]);
      check('a drag dims everything but its framed rectangle', miss === null, miss ?? '');

      sh('xdotool', 'mousemove', 2582, 942);
      sh('xdotool', 'mouseup', 1);
      miss = await look(wd, 'the first look again', [[1920, 0, FRAME], [3839, 300, FRAME], [...points.inRight, before.inRight], [...points.inLeft, dim(before.inLeft)]]);
      check('a 2 x 2 drag returns to the framed first look', miss === null, miss ?? '');

      let ended = false;
      await wd.waitFor('Escape ends the capture', async () => {
        sh('xdotool', 'key', 'Escape');
        ended = (await call(wd, 'get_pending_screenshot_session'))?.ok === null;
        return ended;
      }, 30000).catch(() => {});
      check('Escape ends the capture', ended);
      miss = await look(wd, 'the screen without the overlay', [[...points.inLeft, before.inLeft], [...points.inRight, before.inRight]]);
      check('the overlay is gone after Escape', miss === null, miss ?? '');
      let free = false;
      await wd.waitFor('keyboard and pointer free', () => (free = py('grab').status === 0), 30000).catch(() => {});
      check('Escape frees keyboard and mouse', free);

      // A capture of the note on the right monitor: the OCR window opens beside it there.
      const region = { x: 2580, y: 940, width: 420, height: 120 };
      await bus(wd, 'ocr.debugStartScreenshotCapture');
      await look(wd, 'the overlay again', [[...points.inLeft, dim(before.inLeft)]]);
      sh('xdotool', 'mousemove', region.x, region.y, 'mousedown', 1, 'mousemove', region.x + 100, region.y + 50, 'mousemove', region.x + region.width, region.y + region.height);
      sh('xdotool', 'mouseup', 1);
      let frame = null;
      await wd.waitFor('the OCR window shown', async () => {
        const shown = (await call(wd, 'plugin:window|is_visible', { label: 'ocr' }))?.ok === true;
        if (!shown) return false;
        const at = (await call(wd, 'plugin:window|outer_position', { label: 'ocr' }))?.ok;
        const size = (await call(wd, 'plugin:window|outer_size', { label: 'ocr' }))?.ok;
        frame = at && size ? { x: at.x, y: at.y, width: size.width, height: size.height } : null;
        return frame !== null;
      }, 90000).catch(() => {});
      const overlaps = frame && frame.x < region.x + region.width && region.x < frame.x + frame.width && frame.y < region.y + region.height && region.y < frame.y + frame.height;
      check('the OCR window opens on the right monitor', !!frame && frame.x >= 1920 && frame.x + frame.width <= 3840, JSON.stringify(frame));
      check('the OCR window does not cover the captured region', !!frame && !overlaps, JSON.stringify({ frame, region }));
    } finally {
      note.kill();
    }
  });
} finally {
  compositor?.kill();
}
