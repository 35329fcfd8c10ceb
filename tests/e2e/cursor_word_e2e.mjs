// End to end, the word under the pointer: the real program under Xvfb with
// openbox and a session bus, a real Apertium APy on a free loopback port and
// Tesseract reading the screen.
//
//   1. a GTK text view shows "The house is red." and has the focus; the pointer
//      rests on "house";
//   2. the bus runs the cursor-translate-word workflow at the pointer;
//   3. an outline in the highlight colour is drawn around "house" on screen;
//   4. the mini panel shows by the word with Apertium's "casa";
//   5. with the pointer elsewhere, the card closes by itself after its inactivity time-out.
// Screenshot: build/tests/e2e/artifacts/cursor-word-*.png.
//
// Env: VELNOR_BIN, VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile), DISPLAY;
// CW_DEBUG=1 prints the states it waits on.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { bus, ipc } from './panel_fixture.mjs';
import { check, runSession } from './webdriver.mjs';
import {
  APERTIUM_REF, SourceApp, activeWindow, distance, here, isVisible, missingTools, seedProfile, startAiStub, startApy, waitFor,
  waitForProgram, windowRect, xdotool,
} from './main_road.mjs';

const bin = process.env.VELNOR_BIN;
const TEXT = 'The house is red.';
const WORD = 'house';
// Apertium capitalises a word translated on its own.
const SPANISH = 'casa';
const WORKFLOW = 'app:workflow/cursor-translate-word';
// Long enough for the checks of step 4 on a busy machine.
const INACTIVITY_MS = 12_000;
const debug = (...what) => process.env.CW_DEBUG && console.log(new Date().toISOString(), ...what);

const tools = missingTools();
const tessdata = ['/usr/share/tesseract-ocr/5/tessdata', '/usr/share/tesseract-ocr/4.00/tessdata'];
if (!tessdata.some((dir) => existsSync(join(dir, 'eng.traineddata')))) tools.push('tesseract-ocr-eng');
if (tools.length) {
  console.log(`SKIP: the cursor word test needs ${tools.join(', ')}`);
  process.exit(77);
}

function screenshot(name) {
  const path = join(process.env.VELNOR_E2E_ARTIFACTS ?? '.', `cursor-word-${name}.png`);
  return spawnSync('/usr/bin/python3', [join(here, 'source_app.py'), 'screenshot', path]).status === 0 ? path : null;
}

/** Pixels of the outline's colour (#B6F000) in a screen rectangle. */
function outlinePixels(x, y, width, height) {
  const out = spawnSync('/usr/bin/python3', [join(here, 'root_pixel.py'), 'area', String(x), String(y), String(width), String(height)], {
    encoding: 'utf8',
    timeout: 30_000,
  });
  if (out.status !== 0) return 0;
  let n = 0;
  for (const row of JSON.parse(out.stdout)) for (const [r, g, b] of row) n += r > 150 && g > 200 && b < 60 ? 1 : 0;
  return n;
}

/** The main road's profile with Apertium as the one translation service. */
function seed(apyUrl, aiUrl) {
  seedProfile({ apyUrl, aiUrl, reuseHistory: false });
  const file = join(process.env.LOCALAPPDATA, 'Velnor', 'config', 'settings.json');
  const settings = JSON.parse(readFileSync(file, 'utf8'));
  settings['translation.defaultSet'].members = settings['translation.defaultSet'].members.filter((m) => m.capabilityInstanceRefKey === APERTIUM_REF);
  settings['ocr.enabled'] = true;
  settings['translation.miniInactivityTimeout'] = INACTIVITY_MS;
  writeFileSync(file, JSON.stringify(settings));
}

const apy = await startApy();
const ai = await startAiStub(['unused'], 10);
seed(apy.url, ai.url);

let source = null;
try {
  await runSession(bin, async (wd) => {
    await waitForProgram(wd).catch(() => {});
    await waitFor('the Apertium service ready', async () => {
      const routing = await bus(wd, 'capability.debugRouting');
      const providers = (routing ?? []).find((r) => r.capability === 'translation')?.providers ?? [];
      return providers.some((p) => p.status === 'ready' && JSON.stringify(p).includes(APERTIUM_REF));
    }, 120_000, 250);
    await waitFor('the cursor word workflow registered', async () => {
      const list = await bus(wd, 'executableCatalog.list', {});
      return (list ?? []).some((e) => e.id === WORKFLOW);
    }, 60_000, 250);

    // 1. The word under the pointer.
    source = await SourceApp.start(TEXT, [WORD]);
    // A program window that maps late can take the focus back: the source is activated until it keeps it.
    await waitFor('the source program active', () => {
      if (activeWindow() === source.xid) return true;
      try {
        xdotool('windowactivate', String(source.xid));
      } catch {
        // not mapped yet
      }
      return false;
    }, 60_000);
    const { start, end } = source.phrases[WORD];
    const pointer = { x: Math.round((start[0] + end[0]) / 2), y: Math.round((start[1] + end[1]) / 2) };
    xdotool('mousemove', String(pointer.x), String(pointer.y));
    debug('POINTER', JSON.stringify(pointer), JSON.stringify(source.phrases[WORD]));

    // 2. The workflow at the pointer.
    // Started in the page and left running there: WebDriver answers one script at a time.
    await wd.execute(`
      window.__cursorWordRun = null;
      window.commandBus.execute('workflow.run', arguments[0]).then(
        (r) => { window.__cursorWordRun = { ok: r ?? null }; },
        (e) => { window.__cursorWordRun = { err: String((e && e.message) || e) }; });
      return true;`, [{ id: WORKFLOW, cursorPosition: pointer }]);
    const runOutcome = () => wd.execute('return window.__cursorWordRun;');

    // 3. The outline around the word: its frame lies within a line's height of the word.
    const wordBox = { x: start[0] - 12, y: start[1] - 24, width: end[0] - start[0] + 24, height: end[1] - start[1] + 48 };
    const outlined = await waitFor('the outline around the word', () => outlinePixels(wordBox.x, wordBox.y, wordBox.width, wordBox.height) > 20,
      90_000, 200).then(() => true, () => false);
    screenshot('outline');
    check('3. an outline is drawn around the word under the pointer', outlined, JSON.stringify({ wordBox, run: await runOutcome() }));
    const elsewhere = outlinePixels(start[0] + 300, start[1] - 24, 200, 48);
    check('3. nothing is outlined away from the word', elsewhere === 0, String(elsewhere));

    // 4. The mini panel with Apertium's translation.
    let state = null;
    const translated = await waitFor('the mini panel with the translation', async () => {
      state = await bus(wd, 'capsule.getMiniDebugState').catch(() => state);
      debug('MINI', JSON.stringify(state).slice(0, 600));
      return state?.visible && state?.viewState === 'result' && state?.draft?.resultText?.toLowerCase() === SPANISH;
    }, 90_000, 200).then(() => true, () => false);
    screenshot('mini');
    check('4. the mini panel shows Apertium\'s translation of the word', translated, JSON.stringify({ state, run: await runOutcome() }).slice(0, 800));
    check('4. the mini panel read the word itself', state?.draft?.inputText === WORD, String(state?.draft?.inputText));
    check('4. Apertium is the panel\'s source', state?.activeSourceId === APERTIUM_REF, String(state?.activeSourceId));
    const shown = await isVisible(wd, 'capsule');
    check('4. the light window is shown', shown === true, String(shown));
    const rect = await windowRect(wd, 'capsule');
    const near = distance({ x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 }, pointer) < 600;
    check('4. the mini panel is by the word', near, JSON.stringify({ rect, pointer }));
    const outcome = await waitFor('the workflow run ended', runOutcome, 60_000, 250).catch(() => null);
    check('2. the workflow run succeeded', !!outcome && !outcome.err, JSON.stringify(outcome).slice(0, 400));

    // 5. Nobody uses the card: it closes by itself, not only on a click.
    xdotool('mousemove', '5', '5');
    const shownAt = Date.now();
    const closed = await waitFor('the card closed by itself', async () => {
      const mini = await bus(wd, 'capsule.getMiniDebugState').catch(() => null);
      return mini?.visible === false && (await isVisible(wd, 'capsule')) === false;
    }, INACTIVITY_MS + 60_000, 250).then(() => true, () => false);
    screenshot('closed');
    check('5. the card closes by itself after its inactivity time-out', closed, `after ${Date.now() - shownAt} ms`);
    await ipc(wd, 'hide_ocr_word_highlight').catch(() => {});
  });
} finally {
  await source?.stop();
  await ai.close();
  await apy.stop();
}
