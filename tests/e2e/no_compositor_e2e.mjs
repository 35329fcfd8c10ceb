// End to end: on an X11 desktop without a compositing manager, the capsule
// over a white application window shows its bar and, around it, the white
// window below: no black box where the page is transparent.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { builtinIds } from './panel_fixture.mjs';
import { check, runSession, skipWithout } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const here = dirname(fileURLToPath(import.meta.url));
const probe = join(here, 'root_pixel.py');

skipWithout('python3', 'xdotool', 'xmessage');

// Copy stands on the capsule; every built-in counts as installed; the main
// window stays in the tray.
function seedProfile() {
  const baseline = '2026-07-05-prelaunch-desktop-storage-baseline-1';
  const dir = join(process.env.LOCALAPPDATA, 'Velnor', 'config');
  const localFile = join(dir, 'local.json');
  const local = JSON.parse(readFileSync(localFile, 'utf8'));
  local['local.extensions.installTimes'] = Object.fromEntries(builtinIds().map((id) => [id, Date.now()]));
  writeFileSync(localFile, JSON.stringify({ __schemaGeneration: baseline, __version: 1, ...local }));
  const layout = [{ id: 'e2e-copy', type: 'executable', executableId: 'app:core/copy', enabled: true }];
  // The loopback command server stays off: e2e programs run side by side.
  const settings = { __schemaGeneration: baseline, __version: 1, ...(process.env.VELNOR_E2E_COMMAND_SERVER === '1' ? {} : { 'localCommand.server': { enabled: false } }), 'capsule.layout': layout, 'app.startHidden': true };
  writeFileSync(join(dir, 'settings.json'), JSON.stringify(settings));
}

const compositing = () => spawnSync('python3', [probe, 'compositing']).status === 0;
const screenArea = (r) => JSON.parse(execFileSync('python3', [probe, 'area', r.x, r.y, r.width, r.height].map(String), {
  encoding: 'utf8', maxBuffer: 64 << 20,
}));
const black = ([r, g, b]) => r <= 8 && g <= 8 && b <= 8;
const white = ([r, g, b]) => r >= 240 && g >= 240 && b >= 240;

// The window's outer ring of pixels (its corners lie outside the rounded bar).
function ring(rows) {
  const height = rows.length, width = rows[0].length;
  const out = [];
  for (let x = 0; x < width; x++) out.push(rows[0][x], rows[height - 1][x]);
  for (let y = 1; y < height - 1; y++) out.push(rows[y][0], rows[y][width - 1]);
  return out;
}

// What the screen shows where the capsule is: black pixels on its ring,
// whether its corners show the window below and whether the bar is painted.
function look(rect) {
  const rows = screenArea(rect);
  const last = rows.length - 1, right = rows[0].length - 1;
  const corners = [rows[0][0], rows[0][right], rows[last][0], rows[last][right]];
  return {
    blackOnRing: ring(rows).filter(black).length,
    blackInside: rows.flat().filter(black).length,
    cornersWhite: corners.every(white),
    painted: rows.flat().some((p) => !white(p)),
  };
}

function screenshot(name) {
  const dir = process.env.VELNOR_E2E_ARTIFACTS ?? '.';
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  spawnSync('python3', [join(here, 'source_app.py'), 'screenshot', path]);
  return path;
}

const busCall = `
  const done = arguments[arguments.length - 1];
  window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r }), (e) => done({ err: String(e && e.message || e) }));
`;
const rawIpc = `
  const done = arguments[arguments.length - 1];
  window.webkit.messageHandlers.ipc.postMessage(arguments[0]).then((reply) => done(JSON.parse(reply)), (e) => done({ err: String(e) }));
`;
const xdotool = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();

seedProfile();
check('nothing composites the screen', !compositing());

// A plain white window below, its text and button away from where the capsule opens.
const target = spawn('xmessage', ['-name', 'velnor-e2e-white', '-bg', 'white', '-fg', 'white', '-geometry', '700x500+100+100',
  'velnor e2e white window'], { stdio: 'ignore' });
try {
  await runSession(bin, async (wd) => {
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
    await wd.waitFor('the capsule page ready', async () => (await wd.executeAsync(busCall, ['capsule.getState', {}])).ok !== undefined, 60000);
    const targetId = await wd.waitFor('the white window', () => {
      try {
        return xdotool('search', '--sync', '--onlyvisible', '--name', 'velnor-e2e-white').split('\n')[0];
      } catch {
        return false;
      }
    }, 20000);
    xdotool('windowactivate', '--sync', targetId);
    xdotool('mousemove', 450, 330);
    const answer = await wd.executeAsync(busCall, ['capsule.trigger', { text: 'velnor e2e' }]);
    check('capsule.trigger answers', answer.ok !== undefined, JSON.stringify(answer));
    const capsule = await wd.waitFor('the capsule mapped', async () => {
      const list = (await wd.executeAsync(rawIpc, [JSON.stringify({ cmd: 'debug_list_windows', args: {} })])).ok;
      const w = Array.isArray(list) ? list.find((e) => e.label === 'capsule') : undefined;
      return w && w.visible ? w : false;
    }, 30000);
    const rect = { x: capsule.x, y: capsule.y, width: capsule.width, height: capsule.height };
    // The window's shape follows its page a moment after it maps.
    let seen;
    const clean = await wd.waitFor('the capsule without a black box', () => {
      seen = look(rect);
      return seen.blackOnRing === 0 && seen.cornersWhite && seen.painted;
    }, 30000).then(() => true, () => false);
    const detail = `${JSON.stringify({ rect, ...seen })}; screen in ${clean ? '' : screenshot('no-compositor-capsule')}`;
    check('no pixel around the capsule bar is black', seen.blackOnRing === 0, detail);
    check('the white window shows at the capsule corners', seen.cornersWhite, detail);
    check('the capsule bar is painted', seen.painted, detail);
  });
} finally {
  target.kill();
}
