// End to end, the main window's web process stays up while the user moves
// around it: every section of the sidebar clicked in turn, "OCR" again and
// again between others, and the window maximised and restored, all through
// real pointer input (XTest) under openbox. Seen before: the web process died
// on a click on "OCR" and on a restore, and the page came back on another
// section with the user's input gone. Checked: the page that ran at the start
// is still the page (a reload would drop the mark set in it), the program's
// log names no ended web process, and each click shows its section.
//
// Env: VELNOR_BIN, VELNOR_E2E_COMPOSITOR=1 (run under xcompmgr),
// VELNOR_E2E_ROUNDS (passes over the sidebar, 3 by default),
// VELNOR_E2E_MAXIMISE_CYCLES (8 by default).
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { compositing, startCompositor, stopCompositor } from './compositor.mjs';
import { check, hostCall, runSession, skipWithout, steady } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const rounds = Number(process.env.VELNOR_E2E_ROUNDS ?? 3);
const maximiseCycles = Number(process.env.VELNOR_E2E_MAXIMISE_CYCLES ?? 8);
const withCompositor = process.env.VELNOR_E2E_COMPOSITOR === '1';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

skipWithout('xdotool', ...(withCompositor ? ['xcompmgr'] : []));

const xdotool = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();

// Lines of the program's log that tell of an ended web process.
function endedWebProcesses() {
  const dir = join(process.env.LOCALAPPDATA ?? '', 'Velnor', 'logs');
  let names = [];
  try {
    names = readdirSync(dir).filter((n) => n.endsWith('.log'));
  } catch {
    return [];
  }
  return names.flatMap((n) => readFileSync(join(dir, n), 'utf8').split('\n'))
    .filter((line) => line.includes('[webview] the web process of window'));
}

// The screen point of the middle of the first element of `selector`, or null.
async function screenPointOf(wd, selector) {
  const position = (await hostCall(wd, 'plugin:window|inner_position', { label: 'main' })).ok;
  const box = await wd.execute(`const e = document.querySelector(arguments[0]);
    if (!e) return null;
    const r = e.getBoundingClientRect();
    return { x: (r.x + r.width / 2) * devicePixelRatio, y: (r.y + r.height / 2) * devicePixelRatio };`, [selector]);
  return box && { x: Math.round(position.x + box.x), y: Math.round(position.y + box.y) };
}

async function clickAt(wd, selector) {
  const point = await wd.waitFor(`${selector} on screen`, () => screenPointOf(wd, selector), 30000);
  xdotool('mousemove', point.x, point.y);
  xdotool('click', 1);
}

// The page that was marked at the start is still the page: it was not reloaded.
const samePage = (wd) => wd.execute('return window.__velnorSurvivalMark === true;').catch(() => false);

// Clicks a section in the sidebar and answers whether the page shows it.
async function openSection(wd, id) {
  const selector = `.vl-nav [data-section="${id}"]`;
  await clickAt(wd, selector);
  return wd.waitFor(`the ${id} section`, () => wd.execute(
    'return document.querySelector(arguments[0])?.getAttribute("aria-current") === "page";', [selector]), 30000)
    .then(() => true, () => false);
}

const maximised = async (wd) => (await hostCall(wd, 'plugin:window|is_maximized', { label: 'main' })).ok === true;

// Presses the title bar's maximise/restore button, once it stays where it
// is, and waits for the state; a press that left no trace (the window was
// still being placed) is given again, twice at most. Answers the presses
// made, or 0 when none took.
async function toggleMaximised(wd) {
  const want = !(await maximised(wd));
  // The title bar's buttons: minimise, maximise/restore, close.
  const button = '.vl-window-header .vl-window-buttons > :nth-last-child(2), .vl-window-header .vl-window-controls > :nth-last-child(2)';
  for (let press = 1; press <= 3; press++) {
    const point = await wd.waitFor('the maximise button still', steady(async () => {
      const p = await screenPointOf(wd, button);
      return p && { ...p, width: 0, height: 0 };
    }), 30000);
    xdotool('mousemove', point.x, point.y);
    xdotool('click', 1);
    const took = await wd.waitFor(want ? 'the window maximised' : 'the window restored',
      async () => (await maximised(wd)) === want, 15000).then(() => true, () => false);
    if (took) return press;
  }
  return 0;
}

async function stress(wd) {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main page', () => wd.execute('return !!document.querySelector(".vl-nav");'), 60000);
  await wd.waitFor('the main window shown', async () => (await hostCall(wd, 'plugin:window|is_visible', { label: 'main' })).ok, 60000);
  xdotool('windowactivate', '--sync', xdotool('search', '--name', '^Velnor$').split('\n')[0]);
  await wd.execute('window.__velnorSurvivalMark = true;');
  const sections = await wd.execute('return [...document.querySelectorAll(".vl-nav [data-section]")].map((e) => e.dataset.section);');
  check('the sidebar lists sections, "ocr" among them', sections.length > 1 && sections.includes('ocr'), JSON.stringify(sections));

  let clicks = 0;
  const missed = [];
  for (let round = 0; round < rounds && await samePage(wd); round++) {
    for (const id of sections) {
      // "OCR" after every other section: the click that took the process down.
      for (const target of id === 'ocr' ? [id] : [id, 'ocr']) {
        clicks += 1;
        if (!(await openSection(wd, target))) missed.push(target);
      }
    }
  }
  check(`${clicks} sidebar clicks each show their section`, missed.length === 0, `missed: ${missed.join(', ')}`);
  check(`the page lives through ${clicks} sidebar clicks`, await samePage(wd), endedWebProcesses().join('\n'));

  let toggles = 0, repeated = 0;
  const stuck = [];
  for (let cycle = 0; cycle < maximiseCycles * 2 && await samePage(wd); cycle++) {
    toggles += 1;
    const presses = await toggleMaximised(wd);
    if (presses === 0) stuck.push(cycle);
    else repeated += presses - 1;
    // The section shown while maximised, then "OCR" after the restore.
    if (cycle % 2 === 1 && !(await openSection(wd, 'ocr'))) missed.push('ocr after a restore');
  }
  check(`${toggles} maximise/restore presses each change the window`, stuck.length === 0, `stuck at ${stuck.join(', ')}`);
  check(`the page lives through ${maximiseCycles} maximise/restore cycles`, await samePage(wd), endedWebProcesses().join('\n'));
  const ended = endedWebProcesses();
  check('no web process ended', ended.length === 0, ended.join('\n'));
  console.log(`${withCompositor ? 'under xcompmgr' : 'without a compositor'}: ${clicks} sidebar clicks, ` +
    `${toggles} maximise/restore changes (${repeated} needed a second press)`);
}

// The compositor starts before the program (its windows are drawn for it
// from the start) and ends before the run's last word.
const compositor = withCompositor ? startCompositor() : null;
if (compositor) {
  const deadline = Date.now() + 60000;
  while (!compositing() && Date.now() < deadline) await sleep(100);
  check('xcompmgr composites the screen', compositing());
}
await runSession(bin, async (wd) => {
  try {
    await stress(wd);
  } finally {
    await stopCompositor(compositor);
  }
});
