// End to end, the main road: text selected in another program is read
// translated offline beside a second service, without leaving that program.
// The real program runs under Xvfb with openbox and a session bus, with a real
// Apertium APy and a loopback stub streaming the `ai` built-in's answer. Every
// step is XTest input (xdotool); the main window's WebDriver session only
// reads state, and the accessibility bus tells where controls are on screen.
//
//   1. a GTK program shows "Hello world. The house is red." and has the focus;
//   2. a drag selects "The house is red." → the capsule by the release point,
//      the GTK program keeps the focus;
//   3. its translate action → the panel by the pointer with the text, the
//      Apertium card "La casa es roja." and the AI card growing delta by delta;
//   4. the Apertium card's Copy → the CLIPBOARD holds "La casa es roja.";
//   5. a click outside hides the panel; the GTK program keeps text and selection;
//   6. velnor.db holds the two results of the sentence and their runs;
//   7. the selection shortcut opens the panel with the sentence, no capsule;
//   8. with APy stopped, the Apertium card fails naming APy's address and package and
//      the AI card still answers.
// Screenshots of steps 2, 3 and 8 are kept; the log (default level) must never
// hold the selected text.
//
// Env: VELNOR_BIN, VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile), DISPLAY;
// MR_DEBUG=1 prints the panel's state and the GTK program's selection as it goes.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { check, runSession } from './webdriver.mjs';
import {
  AI_REF, APERTIUM_REF, SHORTCUT, SourceApp, activeWindow, activeWindowClass, capsuleTranslatePoint, cardText, centre, click, clickUntil, controls, dbRows, distance,
  isVisible, missingTools, ON_SCREEN_MS, panelState, readClipboard, screenshot, seedProfile, startAiStub, startApy,
  waitFor, waitForProgram, waitPanelSettled, watchActiveWindow, windowCovers, windowRect, xdotool,
} from './main_road.mjs';

const bin = process.env.VELNOR_BIN;
const TEXT = 'Hello world. The house is red.';
const PHRASE = 'The house is red.';
const OTHER_PHRASE = 'Hello world.';
const SPANISH = 'La casa es roja.';
const AI_DELTAS = ['Traducción ', 'del ', 'servicio ', 'de IA.'];
const AI_TEXT = AI_DELTAS.join('');

const tools = missingTools();
if (tools.length) {
  console.log(`SKIP: the main road needs ${tools.join(', ')}`);
  process.exit(77);
}

const apy = await startApy();
// While `onDelta` is set, the stub sends the next delta once the test has
// seen the one before on the panel's card.
let onDelta = null;
const ai = await startAiStub(AI_DELTAS, 100, (index) => onDelta?.(index));
const debug = (...what) => process.env.MR_DEBUG && console.log(new Date().toISOString(), ...what);
seedProfile({ apyUrl: apy.url, aiUrl: ai.url });
// The accessibility bus tells the test where the controls are.
delete process.env.NO_AT_BRIDGE;

// The session's navigation loads the main page again, and the page shows
// and focuses its window once it has mounted: until it has, the window can
// come forward over the source program.
function mainWindowRevealed() {
  let log = '';
  try {
    log = readFileSync(join(process.env.LOCALAPPDATA, 'Velnor', 'logs', 'Velnor.log'), 'utf8');
  } catch {
    return false;
  }
  const mounted = log.lastIndexOf('[bootstrap:/] AppWrapper mounted');
  return mounted >= 0 && log.indexOf('[bootstrap:/] window visible', mounted) > mounted;
}

let source = null;
try {
  await runSession(bin, async (wd) => {
    await waitForProgram(wd);

    // The main window's view maps and takes the focus on its own time; on a
    // loaded machine that can come after the source program took it. Let it
    // settle first, so that the focus checks below see only the road's own steps.
    await waitFor('the main page revealed its window', mainWindowRevealed, 60_000).catch(() => {});
    await waitFor('the main window in front', () => activeWindowClass() === 'velnor', 30_000).catch(() => {});
    // 1. The source program in front, with the focus.
    source = await SourceApp.start(TEXT, [PHRASE, OTHER_PHRASE]);
    await waitFor('the source program active', () => activeWindow() === source.xid, 30_000);
    const focusedOnStart = activeWindow();
    check('1. the GTK program shows the text and has the focus', focusedOnStart === source.xid && (await source.state()).text === TEXT);

    debug('STEP 2');
    // 2. A drag selects the sentence → the capsule by the release point, without the focus.
    const release = source.drag(PHRASE);
    const { first, last } = source.phrases[PHRASE];
    // A loaded source program may answer before it has handled the drag's last events.
    const selected = await waitFor('the drag\'s selection', async () => {
      const s = await source.state();
      return s.start === first && s.end === last + 1 ? s : null;
    }, 20_000, 100).catch(() => source.state());
    check('2. the drag selects the sentence', selected.start === first && selected.end === last + 1, JSON.stringify(selected));
    await waitFor('the capsule shown', () => isVisible(wd, 'capsule'));
    const capsule = await windowRect(wd, 'capsule');
    const capsuleCentre = { x: capsule.x + capsule.width / 2, y: capsule.y + capsule.height / 2 };
    check('2. the capsule appears near the release point', distance(capsuleCentre, release) < 160, JSON.stringify({ capsule, release }));
    check('2. the GTK program keeps the focus', activeWindow() === source.xid, String(activeWindow()));
    screenshot('step2-capsule');

    debug('STEP 3');
    // 3. The translate action → the panel by the pointer, both cards, the AI card streaming.
    const pointer = await capsuleTranslatePoint(capsule);
    const aiLengths = new Set();
    const streamed = (index) => AI_DELTAS.slice(0, index + 1).join('').length;
    onDelta = (index) =>
      index < AI_DELTAS.length - 1 ? waitFor(`the AI card showing delta ${index + 1}`, () => aiLengths.has(streamed(index)), 60_000, 20).catch(() => {}) : null;
    const focus = watchActiveWindow();
    await focus.ready;
    click(pointer.x, pointer.y);
    await waitFor('the panel shown', () => isVisible(wd, 'translation'));
    const panel = await windowRect(wd, 'translation');
    const nearest = { x: Math.min(Math.max(pointer.x, panel.x), panel.x + panel.width), y: Math.min(Math.max(pointer.y, panel.y), panel.y + panel.height) };
    check('3. the panel appears near the pointer', distance(nearest, pointer) < 120, JSON.stringify({ panel, pointer }));
    // An explicit open brings the panel to the front with the focus (so a
    // click elsewhere hides it again); until then the GTK program keeps it.
    const panelXid = await waitFor('the panel active', () => {
      const active = activeWindow();
      return active !== source.xid && windowCovers(active, panel) ? active : null;
    }, 30_000).catch(() => null);
    const handovers = focus.stop();
    check('3. the panel, opened on purpose, takes the focus', panelXid !== null, JSON.stringify({ active: activeWindow(), source: source.xid, panel }));
    check('3. the focus goes from the GTK program straight to the panel',
      handovers[0] === source.xid && handovers.slice(1).every((xid) => xid === null || xid === panelXid), JSON.stringify(handovers));
    let state = await waitFor('both cards answered', async () => {
      const s = await panelState(wd);
      debug('STATE', JSON.stringify(s).slice(0, 600));
      const aiSource = s?.sources?.[AI_REF];
      if (aiSource) aiLengths.add(cardText(aiSource).length);
      return s?.sources?.[APERTIUM_REF]?.status === 'done' && aiSource?.status === 'done' ? s : null;
    }, 120_000, 40);
    onDelta = null;
    check('3. the panel holds the selected text', state.inputText === PHRASE, JSON.stringify(state.inputText));
    check('3. the Apertium card reads "La casa es roja."', cardText(state.sources[APERTIUM_REF]) === SPANISH, JSON.stringify(state.sources[APERTIUM_REF]));
    check('3. the AI card holds the whole streamed answer', cardText(state.sources[AI_REF]) === AI_TEXT, JSON.stringify(state.sources[AI_REF]));
    check('3. the AI card grew delta by delta', AI_DELTAS.every((_, i) => aiLengths.has(streamed(i))), JSON.stringify([...aiLengths]));
    const shown = await waitFor('both answers on screen', () => {
      const spanish = controls(/^La casa es roja\.$/)[0];
      const aiShown = controls(/Traducción del servicio de IA/)[0];
      return spanish && aiShown ? { spanish, aiShown } : null;
    }, ON_SCREEN_MS, 250).catch(() => null);
    check('3. both cards are visible side by side in the panel', !!shown, 'not both on screen');
    screenshot('step3-panel');

    debug('STEP 4');
    // 4. The Apertium card's Copy → the CLIPBOARD.
    if (shown) {
      xdotool('mousemove', String(Math.round(centre(shown.spanish).x)), String(Math.round(centre(shown.spanish).y)));
      const nearestCopy = () => {
        const buttons = controls(/^Copy$/, 'push button');
        buttons.sort((a, b) => distance(centre(a), centre(shown.spanish)) - distance(centre(b), centre(shown.spanish)));
        return buttons[0];
      };
      const clipboard = await clickUntil('the Apertium card Copy action', nearestCopy, () => readClipboard() === SPANISH);
      check('4. Copy puts "La casa es roja." on the CLIPBOARD', clipboard === true, JSON.stringify(readClipboard()));
    } else {
      check('4. Copy puts "La casa es roja." on the CLIPBOARD', false, 'the Apertium card is not on screen');
    }

    debug('STEP 5');
    // 5. A click outside the panel hides it; the GTK program keeps its text and selection.
    const outside = source.titleBarPoint();
    await waitPanelSettled(wd);
    click(outside.x, outside.y);
    const hidden = await waitFor('the panel hidden', async () => (await isVisible(wd, 'translation')) === false, 20_000).catch(() => false);
    check('5. a click outside hides the panel', hidden === true);
    const after = await source.state();
    check('5. the GTK program keeps its text and its selection', after.text === TEXT && after.start === first && after.end === last + 1, JSON.stringify(after));

    debug('STEP 6');
    // 6. The run is stored: one source text, a result per service, their runs.
    const quoted = PHRASE.replaceAll("'", "''");
    const results = await waitFor('the stored results', () => {
      const rows = dbRows(`SELECT r.id, r.provider_ref_key, r.outcome FROM processing_results r JOIN text_sources t ON t.id = r.source_id WHERE t.normalized_text = '${quoted}'`);
      return rows.length >= 2 ? rows : null;
    }, 30_000, 250).catch(() => []);
    check('6. velnor.db holds one result per service for the sentence',
      results.length === 2 && [APERTIUM_REF, AI_REF].every((ref) => results.some((r) => r.provider_ref_key === ref && r.outcome === 'success')),
      JSON.stringify(results));
    const runs = results.length ? dbRows(`SELECT processing_result_id, outcome FROM runtime_runs WHERE processing_result_id IN (${results.map((r) => `'${r.id}'`).join(',')})`) : [];
    check('6. each result has its run', results.length > 0 && results.every((r) => runs.some((run) => run.processing_result_id === r.id && run.outcome === 'success')), JSON.stringify(runs));

    debug('STEP 7');
    // 7. The keyboard path: the shortcut with the GTK program in front, no capsule.
    await waitFor('the source program active', () => activeWindow() === source.xid, 20_000).catch(() => {});
    let capsuleSeen = false;
    xdotool('key', '--clearmodifiers', SHORTCUT);
    state = await waitFor('the panel with the captured text', async () => {
      if (await isVisible(wd, 'capsule')) capsuleSeen = true;
      if (!(await isVisible(wd, 'translation'))) return null;
      const s = await panelState(wd);
      debug('STATE', JSON.stringify(s).slice(0, 300));
      return s?.inputText === PHRASE ? s : null;
    }, 60_000).catch(() => null);
    check('7. the shortcut opens the panel with the selected text', !!state, JSON.stringify(state?.inputText));
    check('7. the keyboard path shows no capsule', !capsuleSeen);
    // Hidden again: a click into the panel, then outside it.
    if (await isVisible(wd, 'translation')) {
      const rect = await windowRect(wd, 'translation');
      await waitPanelSettled(wd).catch(() => {});
      click(rect.x + rect.width / 2, rect.y + 12);
      click(outside.x, outside.y);
      await waitFor('the panel hidden', async () => (await isVisible(wd, 'translation')) === false, 20_000).catch(() => {});
    }

    debug('STEP 8');
    // 8. With APy stopped, a new sentence: the Apertium card fails, the AI card answers.
    await apy.stop();
    source.drag(OTHER_PHRASE);
    await waitFor('the capsule shown', () => isVisible(wd, 'capsule'), 30_000).catch(() => {});
    const again = (await windowRect(wd, 'capsule').catch(() => null)) ?? capsule;
    const translateAgain = await capsuleTranslatePoint(again);
    click(translateAgain.x, translateAgain.y);
    state = await waitFor('both cards settled', async () => {
      const s = await panelState(wd);
      const a = s?.sources?.[APERTIUM_REF];
      const b = s?.sources?.[AI_REF];
      return s?.inputText === OTHER_PHRASE && a && b && a.status !== 'loading' && b.status === 'done' ? s : null;
    }, 90_000, 100).catch(() => null);
    const failed = state?.sources?.[APERTIUM_REF];
    const failureText = failed?.failure?.message ?? '';
    check(
      '8. without APy the Apertium card names the address and the package',
      failed?.status === 'error' && failureText === `Apertium server at ${apy.url} is not reachable: install and start apertium-apy`,
      JSON.stringify(failed),
    );
    check('8. the AI card still answers', cardText(state?.sources?.[AI_REF]) === AI_TEXT, JSON.stringify(state?.sources?.[AI_REF]));
    const failureShown = typeof failureText === 'string' && failureText
      ? await waitFor('the failure text on screen', () => controls(new RegExp(failureText.slice(0, 40).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')))[0], ON_SCREEN_MS, 250).catch(() => null)
      : null;
    check('8. the failure text is on screen', !!failureShown, failureText);
    screenshot('step8-apy-stopped');
    check('8. the program still answers', !!(await panelState(wd).catch(() => null)));

    debug('SOURCE EVENTS', JSON.stringify(source.events.filter((e) => e.event !== 'state')));
    // The log, at its default level, never holds the selected text.
    const logs = join(process.env.LOCALAPPDATA, 'Velnor', 'logs');
    const logText = readdirSync(logs).filter((f) => f.endsWith('.log')).map((f) => readFileSync(join(logs, f), 'utf8')).join('\n');
    check('the log never holds the selected text', logText.length > 0 && ![PHRASE, OTHER_PHRASE, SPANISH].some((t) => logText.includes(t)));
  });
} finally {
  await source?.stop();
  await apy.stop();
  await ai.close();
}

