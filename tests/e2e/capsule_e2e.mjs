// End to end: the capsule over a focused application window. A trigger from
// the main page opens the capsule just below the cursor without taking the
// focus; a click on its first button (copy) puts the text on the clipboard and
// closes it; Escape on the keyboard closes a new one, and so does a click in
// the application.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { builtinIds } from './panel_fixture.mjs';
import { check, rawIpcScript, runSession, skipWithout } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

skipWithout('python3', 'xclip', 'xdotool', 'xmessage', 'xprop');

// The profile: copy stands first on the capsule; every built-in extension
// counts as installed, so the first start seeds no layout of its own.
function seedProfile() {
  const baseline = '2026-07-05-prelaunch-desktop-storage-baseline-1';
  const dir = join(process.env.LOCALAPPDATA, 'Velnor', 'config');
  const localFile = join(dir, 'local.json');
  const local = JSON.parse(readFileSync(localFile, 'utf8'));
  local['local.extensions.installTimes'] = Object.fromEntries(builtinIds().map((id) => [id, Date.now()]));
  writeFileSync(localFile, JSON.stringify({ __schemaGeneration: baseline, __version: 1, ...local }));
  const layout = [
    { id: 'e2e-copy', type: 'executable', executableId: 'app:core/copy', enabled: true },
    { id: 'e2e-browser', type: 'executable', executableId: 'app:core/open-in-browser', enabled: true },
  ];
  // The main window stays in the tray: its reveal would take the focus from
  // the application at a moment of its own.
  // The loopback command server stays off: e2e programs run side by side.
  const settings = { __schemaGeneration: baseline, __version: 1, ...(process.env.VELNOR_E2E_COMMAND_SERVER === '1' ? {} : { 'localCommand.server': { enabled: false } }), 'capsule.layout': layout, 'app.startHidden': true };
  writeFileSync(join(dir, 'settings.json'), JSON.stringify(settings));
}

// A key of the server's own keyboard device: xdotool's keys come through
// XTEST, which the keyboard hook counts as sent by a program (never dismissing).
const deviceKey = join(dirname(fileURLToPath(import.meta.url)), 'device_key.py');
const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const pressKey = (keysym) => execFileSync(python, [deviceKey, keysym]);

const busCall = `
  const done = arguments[arguments.length - 1];
  window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r }), (e) => done({ err: String(e && e.message || e) }));
`;
const hostCall = async (wd, cmd, args = {}) => {
  const { reply } = await wd.executeAsync(rawIpcScript, [JSON.stringify({ cmd, args })]);
  return reply === undefined ? undefined : JSON.parse(reply);
};

const xdotool = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();
const activeWindow = () => {
  const out = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW']).toString();
  const match = /window id # (0x[0-9a-f]+)/i.exec(out);
  return match ? Number.parseInt(match[1], 16) : 0;
};
function readClipboard() {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { timeout: 5000 }).toString();
  } catch {
    return null;
  }
}

// Which window holds the focus, by label when it is one of ours.
async function describeActive(wd) {
  const active = activeWindow();
  const reply = await hostCall(wd, 'debug_list_windows');
  const list = reply?.ok ?? reply;
  const ours = Array.isArray(list) ? list.find((w) => Number.parseInt(w.hwnd, 16) === active) : undefined;
  return ours ? `${active} (our '${ours.label}' window)` : String(active);
}

async function capsuleWindow(wd) {
  const reply = await hostCall(wd, 'debug_list_windows');
  const list = reply?.ok ?? reply;
  return Array.isArray(list) ? list.find((w) => w.label === 'capsule') : undefined;
}

seedProfile();

await runSession(bin, async (wd) => {
  const target = spawn('xmessage', ['-name', 'velnor-e2e-target', '-geometry', '600x300+200+200', 'velnor e2e target'], { stdio: 'ignore' });
  try {
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
    const targetId = Number(await wd.waitFor('the target window', () => {
      try {
        return xdotool('search', '--sync', '--onlyvisible', '--name', 'velnor-e2e-target').split('\n')[0];
      } catch {
        return false;
      }
    }, 20000));
    const focusTarget = () => {
      xdotool('windowactivate', '--sync', targetId);
      xdotool('mousemove', 400, 300);
    };
    const trigger = async () => {
      focusTarget();
      const answer = await wd.executeAsync(busCall, ['capsule.trigger', { text: 'velnor e2e' }]);
      check('capsule.trigger answers', answer.ok !== undefined, JSON.stringify(answer));
      try {
        return await wd.waitFor('the capsule mapped', async () => {
          const w = await capsuleWindow(wd);
          return w && w.visible ? w : false;
        }, 20000);
      } catch (error) {
        const state = await wd.executeAsync(busCall, ['capsule.getState', {}]);
        const trace = await wd.executeAsync(busCall, ['surface.debugTrace', {}]);
        console.log(`trigger answer ${JSON.stringify(answer)}\nstate ${JSON.stringify(state)}\ntrace ${JSON.stringify(trace)}`);
        throw error;
      }
    };
    const waitUnmapped = (why) =>
      wd.waitFor(`the capsule unmapped after ${why}`, async () => {
        const w = await capsuleWindow(wd);
        return w && !w.visible;
      }, 20000).then(() => true, () => false);

    // The capsule page loads and registers its commands in the background.
    await wd.waitFor('the capsule page ready', async () => {
      const state = await wd.executeAsync(busCall, ['capsule.getState', {}]);
      return state.ok !== undefined;
    }, 60000);

    const capsule = await trigger();
    check('the capsule opens just below the cursor', capsule.y >= 300 && capsule.y <= 340 && capsule.x < 400 && capsule.x + capsule.width > 400, JSON.stringify(capsule));
    await sleep(300);
    check('the application keeps the focus', activeWindow() === targetId, `${await describeActive(wd)} vs ${targetId}`);

    // Frame 10 px, bar padding 5 × 3 px, buttons 30 px: the first button's centre.
    const items = await wd.executeAsync(busCall, ['capsule.listItems', {}]);
    check('copy is the first button', items.ok?.flatExecutables?.[0]?.executableId === 'app:core/copy', JSON.stringify(items).slice(0, 300));
    xdotool('mousemove', capsule.x + 10 + 5 + 15, capsule.y + 10 + 3 + 15);
    xdotool('click', 1);
    const copied = await wd.waitFor('the clipboard holding the text', () => readClipboard() === 'velnor e2e', 10000).then(() => true, () => false);
    check('copy puts the selection on the clipboard', copied, String(readClipboard()));
    check('the capsule closes after copy', await waitUnmapped('copy'));

    await trigger();
    pressKey('Escape');
    check('Escape closes the capsule', await waitUnmapped('Escape'));
    check('the application still has the focus after Escape', activeWindow() === targetId, `${await describeActive(wd)} vs ${targetId}`);

    await trigger();
    xdotool('mousemove', 700, 450);
    xdotool('click', 1);
    check('a click in the application closes the capsule', await waitUnmapped('an outside click'));
  } finally {
    target.kill();
  }
});
