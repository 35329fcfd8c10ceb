// End to end: the OCR window's own title bar on a real window manager. An
// imported image opens the window; its pin button puts the window above the
// others, a drag on the empty title bar moves it, and Escape hides it.
//
// Env: VELNOR_BIN (the program), LOCALAPPDATA (the profile). Runs under openbox.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { writeRgbPng } from './png.mjs';
import { check, runSession, skipWithout } from './webdriver.mjs';

skipWithout('xdotool', 'xprop');

const bin = process.env.VELNOR_BIN;
const sh = (cmd, ...args) => execFileSync(cmd, args.map(String)).toString().trim();
const bus = async (wd, id, args = {}) =>
  wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r }), (e) => done({ err: String(e && e.message || e) }));`,
    [id, args],
  );

/** A plain white PNG of the given size: enough for the window to show an image. */
function whitePng(path, width, height) {
  writeRgbPng(path, Array.from({ length: height }, () => Array.from({ length: width }, () => [255, 255, 255])));
}

const visibleWindows = () => {
  try {
    return sh('xdotool', 'search', '--onlyvisible', '--name', '^Velnor$').split('\n').filter(Boolean);
  } catch {
    return [];
  }
};
const geometry = (id) => {
  const at = Object.fromEntries(sh('xdotool', 'getwindowgeometry', '--shell', id).split('\n').map((line) => line.split('=')));
  return { x: Number(at.X), y: Number(at.Y), width: Number(at.WIDTH), height: Number(at.HEIGHT) };
};
const isAbove = (id) => {
  try {
    return sh('xprop', '-id', id, '_NET_WM_STATE').includes('_NET_WM_STATE_ABOVE');
  } catch {
    return false;
  }
};

await runSession(bin, async (wd) => {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
  await wd.waitFor('the OCR services', async () => !!(await bus(wd, 'ocr.getScreenshotOverlayProvider')).ok, 60000);

  const image = join(process.env.LOCALAPPDATA ?? '/tmp', 'plain.png');
  whitePng(image, 320, 160);
  const before = new Set(visibleWindows());
  const imported = await bus(wd, 'ocr.importFiles', { paths: [image] });
  check('the image is imported', imported.ok?.importedCount === 1, JSON.stringify(imported));

  const ocrWindow = await wd.waitFor('the OCR window on screen', () => visibleWindows().find((id) => !before.has(id)), 60000);
  await wd.waitFor('the recognition finished', async () => {
    const state = (await bus(wd, 'ocr.getState')).ok;
    return state?.status === 'done' || state?.status === 'error';
  }, 90000);
  const at = geometry(ocrWindow);

  // The pin button is the first one of the 40 px title bar. The page may still
  // be laying out on a busy machine, so a press that changed nothing after a
  // few seconds is made again (sooner could undo a slow first one).
  check('the window starts unpinned', !isAbove(ocrWindow));
  let pressedAt = 0;
  await wd.waitFor('the window pinned above', () => {
    if (isAbove(ocrWindow)) return true;
    if (Date.now() - pressedAt > 5000) {
      sh('xdotool', 'mousemove', at.x + 19, at.y + 20, 'click', 1);
      pressedAt = Date.now();
    }
    return null;
  }, 60000).catch(() => {});
  check('the pin button keeps the window above', isAbove(ocrWindow));

  // An empty part of the title bar, left of the service menu.
  let moved = at;
  await wd.waitFor('the window moved by its title bar', () => {
    const start = geometry(ocrWindow);
    const from = [start.x + 300, start.y + 20];
    const steps = [];
    for (let i = 1; i <= 12; i++) steps.push('mousemove', String(from[0] + i * 10), String(from[1] + i * 8), 'sleep', '0.03');
    sh('xdotool', 'mousemove', from[0], from[1], 'mousedown', '1', 'sleep', '0.1', ...steps, 'sleep', '0.2', 'mouseup', '1');
    moved = geometry(ocrWindow);
    return moved.x !== at.x || moved.y !== at.y ? moved : null;
  }, 60000).catch(() => {});
  check('a drag on the title bar moves the window', moved.x !== at.x || moved.y !== at.y, JSON.stringify({ at, moved }));

  sh('xdotool', 'mousemove', moved.x + 600, moved.y + 200, 'click', '1');
  await wd.waitFor('the window hidden by Escape', () => {
    if (visibleWindows().includes(ocrWindow)) sh('xdotool', 'key', 'Escape');
    return !visibleWindows().includes(ocrWindow);
  }, 60000).catch(() => {});
  check('Escape hides the OCR window', !visibleWindows().includes(ocrWindow));
});
