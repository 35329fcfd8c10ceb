// End to end, the roads a new user takes beside the capsule's translate
// action: the real program under Xvfb with openbox and a session bus, a real
// Apertium APy on a free loopback port, a fresh profile translating into
// Spanish, and XTest input from xdotool.
//
//   1. the clipboard monitor: a text copied in another program is translated
//      in the panel, which shows without the focus but above the active window;
//   2. a service shortcut bound as the Shortcuts page binds it runs its service
//      on the selection in the mini panel, named after the service;
//   3. the same shortcut seconds after the selection was made still reads it;
//   4. a triple-click in xterm shows the capsule;
//   5. after a group popup has opened and closed, the capsule window is no
//      larger than its bar again, and narrower than its first 300 px.
// Screenshots: build/tests/e2e/artifacts/side-roads-*.png.
//
// Env: VELNOR_BIN, VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile), DISPLAY;
// SR_DEBUG=1 prints the states it waits on.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { bus, ipc } from './panel_fixture.mjs';
import { check, runSession } from './webdriver.mjs';
import {
  APERTIUM_REF, SourceApp, activeWindow, cardText, click, controls, here, isVisible, missingTools, panelState, seedProfile,
  startAiStub, startApy, waitFor, waitForProgram, windowRect, xdotool,
} from './main_road.mjs';

const bin = process.env.VELNOR_BIN;
const TEXT = 'Hello world. The house is red.';
const PHRASE = 'The house is red.';
const SPANISH = 'La casa es roja.';
const SERVICE_SHORTCUT = 'ctrl+alt+u';
const XTERM_LINE = 'The house is red.';
const GROUP_ID = 'e2e-group';
const debug = (...what) => process.env.SR_DEBUG && console.log(new Date().toISOString(), ...what);

const tools = missingTools();
for (const tool of ['xterm', 'xclip', 'xwininfo']) if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) tools.push(tool);
if (tools.length) {
  console.log(`SKIP: these end-to-end checks need ${tools.join(', ')}`);
  process.exit(77);
}

function screenshot(name) {
  const path = join(process.env.VELNOR_E2E_ARTIFACTS ?? '.', `side-roads-${name}.png`);
  return spawnSync('/usr/bin/python3', [join(here, 'source_app.py'), 'screenshot', path]).status === 0 ? path : null;
}

/** The profile of main_road with the clipboard monitor on, the Apertium service on a shortcut and a group on the capsule. */
function seed(apyUrl, aiUrl) {
  seedProfile({ apyUrl, aiUrl, reuseHistory: false });
  const file = join(process.env.LOCALAPPDATA, 'Velnor', 'config', 'settings.json');
  const settings = JSON.parse(readFileSync(file, 'utf8'));
  settings['translation.clipboardMonitor'] = true;
  settings['translation.defaultSet'].members = settings['translation.defaultSet'].members.filter((m) => m.capabilityInstanceRefKey === APERTIUM_REF);
  settings['shortcuts.bindings'] = { ...settings['shortcuts.bindings'], [APERTIUM_REF]: 'Ctrl+Alt+U' };
  settings['capsule.layout'] = [
    ...settings['capsule.layout'],
    {
      id: GROUP_ID,
      type: 'group',
      groupRole: 'custom',
      label: 'Tools',
      icon: 'Folder',
      triggerMode: 'click',
      presentation: 'menu',
      children: ['app:core/copy', 'app:core/open-in-browser', 'app:core/select-all', 'app:core/paste', 'app:core/cut'].map((executableId, i) => ({
        id: `e2e-child-${i}`,
        type: 'executable',
        executableId,
      })),
    },
  ];
  writeFileSync(file, JSON.stringify(settings));
}

/** Our windows as the debug list reports them (X11 geometry). */
async function ourWindow(wd, label) {
  const list = await ipc(wd, 'debug_list_windows');
  return list.find((w) => w.label === label) ?? null;
}

/** The client windows openbox stacks, bottom to top. */
function stacking() {
  const out = execFileSync('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'], { encoding: 'utf8' });
  return [...out.matchAll(/0x[0-9a-f]+/gi)].map((m) => Number.parseInt(m[0], 16));
}

function copyToClipboard(text) {
  // xclip keeps serving the CLIPBOARD in the background; it leaves at the next owner.
  const child = spawn('xclip', ['-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'], detached: false });
  child.stdin.end(text);
  return child;
}

const miniState = (wd) => bus(wd, 'capsule.getMiniDebugState');

/** Waits until the mini panel shows `text` as its result; answers the last state seen. */
async function miniResult(wd, text, what) {
  let last = null;
  const ok = await waitFor(what, async () => {
    last = await miniState(wd).catch(() => last);
    debug('MINI', JSON.stringify(last).slice(0, 600));
    return JSON.stringify(last ?? {}).includes(text);
  }, 90_000, 200).then(() => true, () => false);
  return { ok, state: last };
}

async function hideLightWindow(wd) {
  await bus(wd, 'capsule.resetMiniDebugState').catch(() => {});
  await bus(wd, 'capsule.hide').catch(() => {});
  await waitFor('the light window hidden', async () => (await isVisible(wd, 'capsule')) === false, 20_000).catch(() => {});
}

const apy = await startApy();
const ai = await startAiStub(['unused'], 10);
seed(apy.url, ai.url);
delete process.env.NO_AT_BRIDGE;

let source = null;
let xterm = null;
const clipboardOwners = [];
try {
  await runSession(bin, async (wd) => {
    await waitForProgram(wd).catch(() => {});
    await waitFor('the Apertium service ready', async () => {
      const routing = await bus(wd, 'capability.debugRouting');
      const providers = (routing ?? []).find((r) => r.capability === 'translation')?.providers ?? [];
      return providers.some((p) => p.status === 'ready' && JSON.stringify(p).includes(APERTIUM_REF));
    }, 120_000, 250);
    source = await SourceApp.start(TEXT, [PHRASE]);
    await waitFor('the source program active', () => activeWindow() === source.xid, 30_000);

    // 1. The clipboard monitor.
    debug('STEP 1');
    clipboardOwners.push(copyToClipboard(PHRASE));
    const shown = await waitFor('the panel shown for the copied text', async () => {
      if (!(await isVisible(wd, 'translation'))) return null;
      const s = await panelState(wd);
      debug('PANEL', JSON.stringify(s).slice(0, 400));
      return s?.inputText === PHRASE ? s : null;
    }, 60_000, 200).catch(() => null);
    check('1. a copied text becomes the panel\'s input', !!shown);
    const translated = await waitFor('Apertium\'s card for the copied text', async () => {
      const s = await panelState(wd);
      return s?.sources?.[APERTIUM_REF]?.status === 'done' ? s : null;
    }, 90_000, 200).catch(() => null);
    check('1. the copied text is translated without Enter', cardText(translated?.sources?.[APERTIUM_REF]) === SPANISH,
      JSON.stringify(translated?.sources ?? null).slice(0, 400));
    const panel = await ourWindow(wd, 'translation');
    const panelXid = panel ? Number.parseInt(panel.hwnd, 16) : 0;
    const above = await waitFor('the panel above the active window', () => {
      const order = stacking();
      const at = order.indexOf(panelXid);
      return at >= 0 && at > order.indexOf(source.xid);
    }, 20_000, 100).then(() => true, () => false);
    check('1. the panel is stacked above the program in front', above, JSON.stringify({ order: stacking(), panel: panelXid, source: source.xid }));
    check('1. the program in front keeps the focus', activeWindow() === source.xid, String(activeWindow()));
    const onScreen = await waitFor('the translation on screen', () => controls(/^La casa es roja\.$/)[0], 60_000, 250).catch(() => null);
    check('1. the translation is visible on screen', !!onScreen);
    screenshot('clipboard-monitor');
    await ipc(wd, 'hide_window', { label: 'translation' });
    await waitFor('the panel hidden', async () => (await isVisible(wd, 'translation')) === false, 20_000).catch(() => {});

    // 2. The service shortcut on a fresh selection → the mini panel with Apertium's answer.
    debug('STEP 2');
    const runShortcut = async (label) => {
      await waitFor('the source program active', () => activeWindow() === source.xid, 20_000).catch(() => {});
      xdotool('key', '--clearmodifiers', SERVICE_SHORTCUT);
      return miniResult(wd, SPANISH, label);
    };
    source.drag(PHRASE);
    await waitFor('the drag\'s selection', async () => {
      const s = await source.state();
      return s.end - s.start === PHRASE.length;
    }, 20_000, 100);
    await hideLightWindow(wd);
    const fresh = await runShortcut('the mini panel with the translation');
    check('2. the service shortcut shows Apertium\'s translation in the mini panel', fresh.ok, JSON.stringify(fresh.state).slice(0, 600));
    const fresh_title = JSON.stringify(fresh.state ?? {});
    check('2. the mini panel names the service, not an unavailable one', !/Unavailable service/.test(fresh_title) && /Apertium/i.test(fresh_title),
      fresh_title.slice(0, 600));
    screenshot('service-shortcut');
    await hideLightWindow(wd);

    // 3. The same shortcut 5 s after the selection was made (the snapshot is stale by then).
    debug('STEP 3');
    await source.setText(TEXT, [PHRASE]);
    source.drag(PHRASE);
    await waitFor('the drag\'s selection', async () => {
      const s = await source.state();
      return s.end - s.start === PHRASE.length;
    }, 20_000, 100);
    const selectedAt = Date.now();
    await hideLightWindow(wd);
    await waitFor('five seconds since the selection', () => Date.now() - selectedAt >= 5000, 10_000, 100);
    const late = await runShortcut('the mini panel with the translation of the older selection');
    check('3. the shortcut 5 s after selecting still translates the selection', late.ok, JSON.stringify(late.state).slice(0, 600));
    await hideLightWindow(wd);

    // 4. A triple-click in xterm shows the capsule.
    debug('STEP 4');
    xterm = spawn('xterm', ['-title', 'velnor-e2e-xterm', '-geometry', '40x4+60+420', '-fa', 'DejaVu Sans Mono', '-fs', '14', '-e', 'sh', '-c',
      `printf '${XTERM_LINE}'; exec sleep 600`], { stdio: 'ignore' });
    const xtermId = Number(await waitFor('the xterm window', () => {
      try {
        return xdotool('search', '--sync', '--onlyvisible', '--name', 'velnor-e2e-xterm').split('\n')[0];
      } catch {
        return null;
      }
    }, 60_000, 250));
    xdotool('windowactivate', '--sync', String(xtermId));
    await waitFor('xterm active', () => activeWindow() === xtermId, 20_000, 100);
    // The first row of the terminal: just inside the top of its client area.
    const info = execFileSync('xwininfo', ['-id', String(xtermId)], { encoding: 'utf8' });
    const lineX = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]) + 40;
    const lineY = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]) + 8;
    // A triple-click before xterm has drawn its line selects nothing: click until PRIMARY holds the line.
    const primary = await waitFor('xterm selecting its line', () => {
      xdotool('mousemove', String(lineX), String(lineY), 'click', '--repeat', '3', '--delay', '80', '1');
      try {
        const text = execFileSync('xclip', ['-o', '-selection', 'primary'], { encoding: 'utf8', timeout: 5000 });
        return text.includes('house') ? text : null;
      } catch {
        return null;
      }
    }, 30_000, 1000).catch(() => null);
    check('4. the triple-click selects the xterm line', !!primary, String(primary));
    const capsuleShown = await waitFor('the capsule over xterm', () => isVisible(wd, 'capsule'), 30_000, 100).then(() => true, () => false);
    check('4. a triple-click in xterm shows the capsule', capsuleShown);
    screenshot('xterm-capsule');

    // 5. The capsule window follows the bar after a group popup.
    debug('STEP 5');
    const bar = await waitFor('the capsule standing', async () => {
      const w = await ourWindow(wd, 'capsule');
      return w?.visible && w.width > 0 ? w : null;
    }, 20_000, 100).catch(() => null);
    check('5. the capsule window is as wide as its bar, under 300 px', !!bar && bar.width < 300, JSON.stringify(bar));
    // The group's button, by its name on the accessibility bus; else the second button of the bar.
    const named = bar ? await waitFor('the group button on screen', () => controls(/^Tools$/, 'push button')[0], 30_000, 250).catch(() => null) : null;
    const groupButton = named ? { x: named.x + named.width / 2, y: named.y + named.height / 2 } : bar && { x: bar.x + 10 + 5 + 15 + 34, y: bar.y + 10 + 3 + 15 };
    if (bar && groupButton) {
      click(groupButton.x, groupButton.y);
      const opened = await waitFor('the group popup open', async () => {
        const w = await ourWindow(wd, 'capsule');
        return w && w.height > bar.height + 40 ? w : null;
      }, 20_000, 100).catch(() => null);
      check('5. the group popup grows the window', !!opened, JSON.stringify(await ourWindow(wd, 'capsule')));
      screenshot('capsule-group-open');
      click(groupButton.x, groupButton.y);
      const back = await waitFor('the window back to the bar', async () => {
        const w = await ourWindow(wd, 'capsule');
        return w && w.visible && w.height <= bar.height && w.width <= bar.width ? w : null;
      }, 20_000, 100).catch(() => null);
      check('5. after the popup the window is no taller than its bar', !!back, JSON.stringify({ bar, now: await ourWindow(wd, 'capsule') }));
      screenshot('capsule-group-closed');
    } else {
      check('5. the group button on screen', false, JSON.stringify({ bar, groupButton }));
    }
  });
} finally {
  for (const owner of clipboardOwners) if (owner.exitCode === null) owner.kill('SIGTERM');
  if (xterm && xterm.exitCode === null) xterm.kill('SIGTERM');
  await source?.stop();
  await apy.stop();
  await ai.close();
}
