// End to end: the program's windows are see-through where their page is,
// under a compositing manager (xcompmgr) and with the pages painted without
// GPU compositing. The main window's page is made fully transparent: the
// screen under the window's middle shows what is behind it; painted blue,
// it shows blue (so the window really is there).
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { check, rawIpcScript, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const here = dirname(fileURLToPath(import.meta.url));
const probe = join(here, 'root_pixel.py');

const screenPixel = (x, y) => execFileSync('python3', [probe, 'pixel', String(x), String(y)], { encoding: 'utf8' })
  .trim().split(' ').map(Number);
const compositing = () => {
  try {
    execFileSync('python3', [probe, 'compositing']);
    return true;
  } catch {
    return false;
  }
};
const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 8);

const call = async (wd, cmd, args = {}) => {
  const { reply } = await wd.executeAsync(rawIpcScript, [JSON.stringify({ cmd, args })]);
  return JSON.parse(reply).ok;
};

const compositor = spawn('xcompmgr', [], { stdio: 'ignore' });
try {
  await runSession(bin, async (wd) => {
    await wd.waitFor('the compositing manager', async () => compositing(), 30000);
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the main page', () => wd.execute('return document.readyState === "complete";'), 60000);
    await wd.waitFor('the main window shown', () => call(wd, 'plugin:window|is_visible', { label: 'main' }), 30000);
    const position = await call(wd, 'plugin:window|inner_position', { label: 'main' });
    const size = await call(wd, 'plugin:window|inner_size', { label: 'main' });
    const x = position.x + Math.floor(size.width / 2);
    const y = position.y + Math.floor(size.height / 2);
    // What lies behind the window: the desktop at a corner of the screen
    // that the window does not cover.
    const behind = screenPixel(0, 0);
    // An RGBA window without compositing shows black: a black desktop would
    // make the comparison below say nothing.
    check('the desktop behind is not black', !near(behind, [0, 0, 0]), String(behind));
    // Everything the page draws goes: the app root and whatever overlays,
    // toasts or dialogs it has put beside it in the body.
    await wd.execute(`
      for (const el of [document.documentElement, document.body]) el.style.background = 'transparent';
      for (const el of document.body.children) el.style.display = 'none';`);
    let lastSeen;
    let polls = 0;
    const seeThrough = await wd.waitFor('the desktop showing through the window', async () => {
      lastSeen = screenPixel(x, y);
      if (near(lastSeen, behind)) return lastSeen;
      // Every few seconds the page asks for a new frame, in case the change
      // above reached the screen before the compositor redirected the window.
      if (++polls % 20 === 0) await wd.execute("document.body.style.opacity = document.body.style.opacity === '0.99' ? '1' : '0.99'");
      return false;
    }, 60000).catch((e) => String(e));
    let overlays = '';
    if (!Array.isArray(seeThrough)) {
      overlays = await wd.execute(
        "return [...document.body.children].map((el) => el.tagName + '#' + el.id + '.' + el.className + ':' + getComputedStyle(el).display).join(' ');");
      const dir = process.env.VELNOR_E2E_ARTIFACTS ?? '.';
      mkdirSync(dir, { recursive: true });
      const stacking = join(dir, 'transparency-windows.txt');
      writeFileSync(stacking, `compositor exit code: ${compositor.exitCode}\n${execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' })}`);
      overlays += `; windows in ${stacking}`;
    }
    check('a transparent page shows what is behind its window', Array.isArray(seeThrough),
      `behind ${behind}, last seen ${lastSeen} at ${x},${y}; body: ${overlays}; ${seeThrough}`);
    await wd.execute("document.body.style.background = 'rgb(0, 0, 255)'");
    const painted = await wd.waitFor('the window painted blue', () => {
      const seen = screenPixel(x, y);
      return near(seen, [0, 0, 255]) ? seen : false;
    }, 30000).catch((e) => String(e));
    check('a painted page covers what is behind its window', Array.isArray(painted), String(painted));
  });
} finally {
  compositor.kill();
}
