// End to end: a screenshot capture of the real program under Xvfb, two
// monitors split by xrandr. The bus command ocr.debugStartScreenshotCapture
// opens the native overlay; an XTest drag across the boundary ends the
// capture (the main window logs "capture_done_received") and leaves no
// pending session; with the provider "webview" the overlay pages cover
// their monitors and the same drag gives the same capture.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { check, rawIpcScript, runSession, skipWithout } from './webdriver.mjs';

skipWithout('xdotool', 'xrandr');

const bin = process.env.VELNOR_BIN;
const sh = (cmd, ...args) => execFileSync(cmd, args.map(String)).toString().trim();

const call = async (wd, cmd, args = {}) => {
  const { reply } = await wd.executeAsync(rawIpcScript, [JSON.stringify({ cmd, args })]);
  return reply === undefined ? undefined : JSON.parse(reply);
};

const bus = async (wd, id, args = {}) =>
  wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r }), (e) => done({ err: String(e && e.message || e) }));`,
    [id, args],
  );

function programLog() {
  const dir = join(process.env.LOCALAPPDATA ?? '.', 'Velnor', 'logs');
  try {
    return readdirSync(dir)
      .filter((name) => name.endsWith('.log'))
      .map((name) => readFileSync(join(dir, name), 'utf8'))
      .join('\n');
  } catch {
    return '';
  }
}

const count = (text, needle) => text.split(needle).length - 1;

function drag() {
  sh('xdotool', 'mousemove', 600, 100, 'mousedown', 1, 'mousemove', 650, 150, 'mousemove', 700, 200);
  sh('xdotool', 'mouseup', 1);
}

async function capture(wd, n, before) {
  const started = await bus(wd, 'ocr.debugStartScreenshotCapture');
  check(`capture ${n} starts`, started.ok?.started === true, JSON.stringify(started));
  return before;
}

sh('xrandr', '--setmonitor', 'velnor-left', '640/640x1024/1024+0+0', 'screen');
sh('xrandr', '--setmonitor', 'velnor-right', '640/640x1024/1024+640+0', 'none');

await runSession(bin, async (wd) => {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main window bus', () =>
    wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
  await wd.waitFor('the screenshot services', async () => {
    const status = await bus(wd, 'ocr.getScreenshotOverlayProvider');
    return !!status.ok;
  }, 60000);

  await capture(wd, 1);
  drag();
  await wd.waitFor('capture_done_received (native)', () => count(programLog(), 'capture_done_received') >= 1, 30000)
    .catch(() => {});
  const log1 = programLog();
  check('the native capture reaches the capture flow', count(log1, 'capture_done_received') >= 1, log1.slice(-3000));
  check('the native overlay did the selection', log1.includes('native_overlay.submit session=1 rect=100x100'), '');
  const pending1 = await call(wd, 'get_pending_screenshot_session');
  check('no session pends after the capture', pending1?.ok === null, JSON.stringify(pending1));

  const set = await bus(wd, 'ocr.setScreenshotOverlayProvider', { provider: 'webview' });
  check('the provider becomes webview', set.ok?.provider === 'webview', JSON.stringify(set));
  await capture(wd, 2);
  await wd.waitFor('the overlay pages cover their monitors', () => {
    const log = programLog();
    return log.includes('handleImageLoad: pos=(0, 0) size=640x1024') && log.includes('handleImageLoad: pos=(640, 0) size=640x1024');
  }, 60000).catch(() => {});
  const shown = await Promise.all(['screenshot-0', 'screenshot-1'].map((label) => call(wd, 'plugin:window|is_visible', { label })));
  check('screenshot-0 and screenshot-1 are shown', shown.every((r) => r?.ok === true), JSON.stringify(shown));
  // The pages show themselves without waiting for the window system to map
  // them: a drag made before they hold the pointer is lost, so it is made again.
  for (let attempt = 0; attempt < 6 && count(programLog(), 'capture_done_received') < 2; attempt++) {
    drag();
    await wd.waitFor('capture_done_received (webview)', () => count(programLog(), 'capture_done_received') >= 2, 10000)
      .catch(() => {});
  }
  const log2 = programLog();
  check('the webview capture reaches the capture flow', count(log2, 'capture_done_received') >= 2, log2.slice(-3000));
  check('the page cropped the same rectangle', log2.includes('pointerup_submit rect=100x100 virtual=(600,100)'), '');

  // Alt+F4 ends a capture like Escape, on both overlays: nothing pends and the
  // overlay windows go. Keys sent before an overlay holds the keyboard are
  // lost, so the keys are sent again until the session is gone.
  const closedByAltF4 = async (what) => {
    for (let attempt = 0; attempt < 6; attempt++) {
      sh('xdotool', 'mousemove', 300, 300, 'key', 'alt+F4');
      const gone = await wd.waitFor(`${what} ended by Alt+F4`, async () => (await call(wd, 'get_pending_screenshot_session'))?.ok === null, 10000)
        .then(() => true, () => false);
      if (gone) return true;
    }
    return false;
  };
  await capture(wd, 3);
  await wd.waitFor('the overlay pages shown again', async () => {
    const states = await Promise.all(['screenshot-0', 'screenshot-1'].map((label) => call(wd, 'plugin:window|is_visible', { label })));
    return states.every((r) => r?.ok === true);
  }, 60000).catch(() => {});
  check('Alt+F4 cancels the webview capture', await closedByAltF4('the webview capture'), programLog().slice(-2000));
  await wd.waitFor('the overlay pages hidden', async () => {
    const states = await Promise.all(['screenshot-0', 'screenshot-1'].map((label) => call(wd, 'plugin:window|is_visible', { label })));
    return states.every((r) => r?.ok !== true);
  }, 30000).catch(() => {});
  const hidden = await Promise.all(['screenshot-0', 'screenshot-1'].map((label) => call(wd, 'plugin:window|is_visible', { label })));
  check('the overlay pages are hidden after Alt+F4', hidden.every((r) => r?.ok !== true), JSON.stringify(hidden));
  await bus(wd, 'ocr.setScreenshotOverlayProvider', { provider: 'native' });
  await capture(wd, 4);
  check('Alt+F4 cancels the native capture', await closedByAltF4('the native capture'), programLog().slice(-2000));
});
