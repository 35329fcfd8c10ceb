// End to end: the first start of a fresh profile shows the setup wizard in
// place of the main window's navigation. On its second step the contact's
// message in the practice chat is selected with a real triple-click (xdotool)
// and the selection shortcut is pressed on the X server, which ticks the
// step's first item off. "Set up later" then ends the first-run display: the
// program's next start opens on the navigation.
//
// Screenshot: build/tests/e2e/artifacts/setup-wizard-selection.png.
// Env: VELNOR_BIN, VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (a fresh profile: run
// with VELNOR_E2E_FIRST_RUN=1), DISPLAY (with openbox).
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { check, runSession, skipWithout } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const bin = process.env.VELNOR_BIN;
const BASELINE = '2026-07-05-prelaunch-desktop-storage-baseline-1';
const SELECTION_TRANSLATE = 'app:translation/selection-translate';
const config = join(process.env.LOCALAPPDATA, 'Velnor', 'config');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

skipWithout('xdotool', 'xclip');

// The selection shortcut is bound already, as after the Shortcuts page; the
// wizard itself has never been shown.
writeFileSync(join(config, 'settings.json'), JSON.stringify({ __schemaGeneration: BASELINE, __version: 1, 'shortcuts.bindings': { [SELECTION_TRANSLATE]: 'Ctrl+Alt+Y' } }));

/** A stored local value: plain, or the value of a committed envelope. */
function storedLocal(key) {
  const file = join(config, 'local.json');
  if (!existsSync(file)) return undefined;
  const entry = JSON.parse(readFileSync(file, 'utf8'))[key];
  return entry && typeof entry === 'object' && '__velnorStoreEnvelope' in entry ? (entry.deleted ? undefined : entry.value) : entry;
}

const primarySelection = () => {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'primary'], { encoding: 'utf8', timeout: 5000 });
  } catch {
    return '';
  }
};

/** Screen coordinates of the middle of an element of the main window. */
async function screenPoint(wd, selector) {
  const rect = await wd.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.round(r.left + Math.min(r.width / 2, 40)), y: Math.round(r.top + r.height / 2) };`,
    [selector],
  );
  const [win] = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Velnor$']).toString().trim().split('\n');
  const geometry = Object.fromEntries(execFileSync('xdotool', ['getwindowgeometry', '--shell', win]).toString().trim().split('\n').map((line) => line.split('=')));
  return { win, x: Number(geometry.X) + rect.x, y: Number(geometry.Y) + rect.y };
}

/**
 * The main window's pixels as the X server holds them (what the user sees),
 * read straight from the screen: WebDriver's own screenshot waits for the
 * page's next painted frame, which a loaded machine can hold back for minutes.
 */
function screenImage() {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Velnor$']).toString().trim().split('\n');
  const windows = ids.map((id) => Object.fromEntries(execFileSync('xdotool', ['getwindowgeometry', '--shell', id]).toString().trim().split('\n').map((line) => line.split('='))));
  const main = windows.sort((a, b) => b.WIDTH * b.HEIGHT - a.WIDTH * a.HEIGHT)[0];
  const [x, y, width, height] = [main.X, main.Y, main.WIDTH, main.HEIGHT].map(Number);
  const rows = JSON.parse(execFileSync('/usr/bin/python3', [join(here, 'root_pixel.py'), 'area', String(x), String(y), String(width), String(height)], { maxBuffer: 1 << 28 }).toString());
  return { width, height, pixel: (px, py) => rows[py][px] };
}

// Boxes of the wizard's small elements (controls, labels, headings, the progress bar): small next to the wizard.
const stepBoxes = (wd) => wd.execute(
  `const body = document.querySelector('.vl-wizard').getBoundingClientRect();
   return [...document.querySelectorAll('.vl-wizard *')].map((e) => e.getBoundingClientRect())
     .filter((r) => r.width > 0 && r.height > 0 && r.width * r.height < body.width * body.height / 2)
     .map((r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom }));`,
);

/**
 * Pixels where the step before had something and the step shown has nothing
 * must all be the page's background: nothing of the old step may stay behind.
 */
function leftoverPixels(image, oldBoxes, newBoxes) {
  const margin = 3; // anti-aliasing and focus rings around the new step's elements
  const covered = (x, y) => newBoxes.some((b) => x >= b.left - margin && x < b.right + margin && y >= b.top - margin && y < b.bottom + margin);
  const samples = [];
  for (const box of oldBoxes) {
    for (let y = Math.max(0, Math.floor(box.top)); y < Math.min(image.height, Math.ceil(box.bottom)); y++) {
      for (let x = Math.max(0, Math.floor(box.left)); x < Math.min(image.width, Math.ceil(box.right)); x++) {
        if (!covered(x, y)) samples.push({ x, y, rgb: image.pixel(x, y) });
      }
    }
  }
  const counts = new Map();
  for (const s of samples) counts.set(s.rgb.join(','), (counts.get(s.rgb.join(',')) ?? 0) + 1);
  const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0]?.[0].split(',').map(Number);
  const off = samples.filter((s) => s.rgb.some((c, i) => Math.abs(c - background[i]) > 4));
  return { checked: samples.length, background, off };
}

const missingItems = (wd) => wd.execute(`return [...document.querySelectorAll('.vl-wizard__missing li')].map((li) => li.textContent);`);
const navigationShown = (wd) => wd.execute(`return !!document.querySelector('nav [data-section="services"]');`);

await runSession(
  bin,
  async (wd) => {
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the setup wizard', () => wd.execute(`return !!document.querySelector('[data-testid="setup-wizard"]');`), 60000);
    check('a first start shows the wizard instead of the navigation', !(await navigationShown(wd)));
    check('the wizard starts on step 1 of 3', (await wd.execute(`return document.querySelector('.vl-wizard__header').textContent;`)).includes('Step 1 of 3'));

    const firstStepBoxes = await stepBoxes(wd);
    await wd.clickElement(await wd.findElement('[data-testid="wizard-next"]'));
    await wd.waitFor('the selection step', () => wd.execute(`return document.querySelector('[data-testid="setup-wizard"]').dataset.step === 'selection';`));
    // Stale pixels stay for good; the step's slide-in only needs its moment.
    // The new step's boxes are read again each time: its lines move while it
    // slides in and while its settings arrive, and a line read before it had
    // its place would count as a leftover of the old step.
    let leftover = null;
    await wd.waitFor('the first step gone from the screen', async () => {
      const secondStepBoxes = await stepBoxes(wd);
      leftover = leftoverPixels(screenImage(), firstStepBoxes, secondStepBoxes);
      return leftover.checked > 0 && leftover.off.length === 0;
    }, 15000).catch(() => {});
    execFileSync('/usr/bin/python3', [join(here, 'source_app.py'), 'screenshot', join(process.env.VELNOR_E2E_ARTIFACTS ?? '.', 'setup-wizard-selection.png')]);
    check('where step 1 had something and step 2 has nothing, the background is left', leftover.checked > 0 && leftover.off.length === 0,
      `${leftover.checked} pixels checked against ${leftover.background}; off: ${JSON.stringify(leftover.off.slice(0, 5))} (of ${leftover.off.length})`);
    const before = await missingItems(wd);
    check('the selection shortcut is still to be tried', before.includes('Select some text and press the selection shortcut once'), JSON.stringify(before));
    // The shortcut manager registers the binding during the start chain: the chord is tried again until it counts.
    const greeting = await wd.execute(`return document.querySelector('[data-from="contact"]').textContent;`);
    let primary = '';
    let after = before;
    for (let attempt = 0; attempt < 5 && after.includes('Select some text and press the selection shortcut once'); attempt++) {
      const at = await screenPoint(wd, '[data-from="contact"]');
      execFileSync('xdotool', ['windowactivate', '--sync', at.win]);
      execFileSync('xdotool', ['mousemove', String(at.x), String(at.y), 'click', '--repeat', '3', '--delay', '80', '1']);
      const deadline = Date.now() + 3000;
      while (Date.now() < deadline && !(primary = primarySelection()).includes(greeting.slice(0, 12))) await sleep(100);
      execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+y']);
      after = await wd
        .waitFor('the selection item ticked off', async () => {
          const items = await missingItems(wd);
          return items.includes('Select some text and press the selection shortcut once') ? false : items;
        }, 6000)
        .catch(() => after);
    }
    check("the triple-click selects the contact's message", primary.includes(greeting.slice(0, 12)), JSON.stringify(primary));
    check('pressing the selection shortcut ticks its item off', !after.includes('Select some text and press the selection shortcut once'), JSON.stringify(after));
    await wd.waitFor('the progress stored', () => storedLocal('local.onboarding.setup.progress')?.selectionTranslateShortcut === 'handled', 10000).catch(() => {});
    check('the progress records the selection shortcut as handled', storedLocal('local.onboarding.setup.progress')?.selectionTranslateShortcut === 'handled',
      JSON.stringify(storedLocal('local.onboarding.setup.progress')));

    // The translation panel may have taken the focus: the main window's buttons are clicked through the driver.
    await wd.clickElement(await wd.findElement('[data-testid="wizard-later"]'));
    await wd.clickElement(await wd.waitFor('the confirmation', () => wd.findElement('[role="alertdialog"] .vl-dialog__actions button:last-child')));
    await wd.waitFor('the navigation', () => navigationShown(wd), 20000);
    await wd.waitFor('local.json holding the time', () => typeof storedLocal('local.onboarding.setup.dismissedAt') === 'number', 10000).catch(() => {});
    check('"Set up later" stores the time', typeof storedLocal('local.onboarding.setup.dismissedAt') === 'number', JSON.stringify(storedLocal('local.onboarding.setup.dismissedAt')));
  },
  { last: false },
);

await runSession(bin, async (wd) => {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
  const shown = await wd.waitFor('the navigation', () => navigationShown(wd), 30000).catch(() => false);
  check('the next start shows the navigation', shown === true);
  check('the next start shows no wizard', !(await wd.execute(`return !!document.querySelector('[data-testid="setup-wizard"]');`)));
});
