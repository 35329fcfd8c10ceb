// End to end: the translation panel of the real program under Xvfb with
// openbox. Two built-in services run against loopback stubs: `ai` streams a
// two-paragraph markdown answer, `libretranslate` fails once and then
// answers. With the pointer placed by xdotool, `translate.panel.translateText`
// run in the main window shows the panel beside it; both cards stream in
// default-set order. Then the panel is used with the pointer and the keyboard
// (XTest, at the places the accessibility bus reports, since WebDriver reaches
// only the main window): the failed card's Retry brings its answer, Copy (the
// result slot holds `app:core/copy`) puts the card's text on the clipboard, a
// collapsed card expands on a click on its header, Escape twice first
// empties the input and then hides the panel, and the panel opened again
// with nothing to translate shows no empty service cards.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile), DISPLAY.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { AI_TEXT, aiRef, bus, ipc, LIBRE_TEXT, libreRef, panelState, seedProfile, startStubs, waitForPanelReady } from './panel_fixture.mjs';
import { cardText, centre, click, clickUntil, controls, missingTools, ON_SCREEN_MS, readClipboard, waitFor, windowCovers } from './main_road.mjs';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const artifacts = process.env.VELNOR_E2E_ARTIFACTS ?? '.';

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

async function screenshot(wd, name) {
  try {
    writeFileSync(join(artifacts, `translation-panel-${name}.png`), Buffer.from(await wd.screenshot(), 'base64'));
  } catch {
    // screenshots are a help, not a check
  }
}

async function panelRect(wd) {
  const position = await ipc(wd, 'plugin:window|outer_position', { label: 'translation' });
  const size = await ipc(wd, 'plugin:window|outer_size', { label: 'translation' });
  return { ...position, ...size };
}

// On a loaded machine the window manager may map the main window late and
// put it over the panel: the pointer and the keys then reach the main window.
// The panel is made the active window before it is clicked or typed into.
async function activatePanel(wd) {
  const rect = await panelRect(wd);
  let ids = [];
  try {
    ids = xdotool('search', '--onlyvisible', '--class', 'velnor').split('\n').filter(Boolean);
  } catch {
    return;
  }
  const panel = ids.find((id) => {
    const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
    return Number(g.WIDTH) === rect.width && Number(g.HEIGHT) === rect.height && windowCovers(Number(id), rect);
  });
  if (panel) xdotool('windowactivate', '--sync', panel);
  else console.log(`note: no panel window among ${ids.length} of the program`);
}

const missing = missingTools().filter((tool) => !/^(sqlite3|apertium)/.test(tool));
if (missing.length) {
  console.log(`SKIP: needs ${missing.join(', ')}`);
  process.exit(77);
}
// The accessibility bus tells the test where the panel's controls are.
delete process.env.NO_AT_BRIDGE;
const stubs = await startStubs();
seedProfile(stubs.address().port);

await runSession(bin, async (wd) => {
  try {
    const members = await waitForPanelReady(wd);
    check('the default set runs only the two stubs', members.length === 2 && members[0] === aiRef && members[1] === libreRef, JSON.stringify(members));
    if (members.length !== 2) throw new Error('refusing to translate with services outside the loopback stubs');

    // The pointer by the text the user selected; the panel opens beside it.
    xdotool('mousemove', '300', '300');
    await bus(wd, 'translate.panel.translateText', {
      text: 'hello world',
      sourceLang: 'en',
      targetLang: 'es',
      openIntent: 'explicitOpen',
      windowPosition: 'smart-follow',
      cursorPosition: { x: 300, y: 300 },
    });
    const rect = await panelRect(wd);
    const visible = await ipc(wd, 'plugin:window|is_visible', { label: 'translation' });
    check('the panel is shown', visible === true, JSON.stringify(visible));
    check('the panel opens beside the pointer', rect.x >= 300 + 32 && rect.x <= 300 + 32 + 40 && Math.abs(rect.y - (300 - 48)) <= 40, JSON.stringify(rect));

    let state = null;
    const order = [];
    await wd.waitFor('both cards finishing', async () => {
      state = await panelState(wd);
      for (const key of Object.keys(state.sources ?? {})) if (!order.includes(key)) order.push(key);
      const ai = state.sources?.[aiRef];
      const libre = state.sources?.[libreRef];
      return ai?.status === 'done' && libre && libre.status !== 'loading';
    }, 60000);
    await screenshot(wd, 'streamed');
    check('the cards come in default-set order, and only theirs', order.length === 2 && order[0] === aiRef && order[1] === libreRef, JSON.stringify(order));
    const aiItem = state.sources[aiRef].results.find((i) => i.type === 'markdown');
    check('the ai card holds the whole streamed markdown', aiItem?.content === AI_TEXT, JSON.stringify(aiItem));
    check('the libretranslate card failed once', state.sources[libreRef].status === 'error', JSON.stringify(state.sources[libreRef]));

    // The failed card's own Retry button, clicked with the pointer; the stub
    // counts the requests, so a click that missed is seen and given again.
    const retryFind = () => controls(/^Retry$/, 'push button')[0];
    await activatePanel(wd);
    const retried = await clickUntil('the Retry button', retryFind, () => stubs.libreCalls() >= 2);
    check('a click on the failed card\'s Retry asks the service again', retried, JSON.stringify(controls(/./, 'push button').map((c) => c.name)));
    await wd.waitFor('the retried card answering', async () => {
      state = await panelState(wd);
      return state.sources?.[libreRef]?.status === 'done';
    }, 60000).catch(() => {});
    const libreItem = state.sources?.[libreRef]?.results?.find((i) => i.type === 'text');
    check('Retry brings the failed card its answer', libreItem?.text === LIBRE_TEXT, JSON.stringify(state.sources?.[libreRef]));
    check('Retry asks only the failed service again', state.sources?.[aiRef]?.status === 'done' && stubs.aiCalls() === 1,
      JSON.stringify({ ai: state.sources?.[aiRef]?.status, aiCalls: stubs.aiCalls() }));
    await screenshot(wd, 'retried');

    // The answered card's Copy, the executable bound to the result slot.
    const libreShown = await waitFor('the LibreTranslate answer on screen', () => controls(/^Hola mundo desde el stub$/)[0], ON_SCREEN_MS, 250).catch(() => null);
    const copyFind = () => controls(/^Copy$/, 'push button')
      .filter((c) => c.y > libreShown.y)
      .sort((a, b) => Math.hypot(centre(a).x - centre(libreShown).x, centre(a).y - centre(libreShown).y) - Math.hypot(centre(b).x - centre(libreShown).x, centre(b).y - centre(libreShown).y))[0];
    await activatePanel(wd);
    const copied = libreShown ? await clickUntil('the answered card\'s Copy', copyFind, () => readClipboard() === LIBRE_TEXT) : false;
    check('the answered card offers Copy', !!libreShown && !!copyFind(), JSON.stringify(controls(/./, 'push button').map((c) => c.name)));
    check('Copy puts the card\'s text on the clipboard', copied, JSON.stringify(readClipboard()));

    // The AI card's header: a click collapses the card, another expands it.
    // The header is one button on the accessibility bus (named after its
    // parts); the click lands on the service's icon, right of the 12 px drag
    // grip and its 6 px gap, which is the header itself and no inner control.
    const aiParagraph = () => controls(/^Second paragraph streams in\.$/)[0];
    const header = () => controls(/Stub AI/, 'push button').find((c) => c.name.startsWith('Drag to reorder'));
    const shownText = await waitFor('the AI answer on screen', aiParagraph, ON_SCREEN_MS, 250).catch(() => null);
    const aiHeader = header();
    check('the AI card shows its answer under its header', !!shownText && !!aiHeader && aiHeader.y < shownText.y, JSON.stringify({ shownText, aiHeader }));
    const headerPoint = aiHeader ? { x: aiHeader.x + 12 + 6 + 10, y: centre(aiHeader).y } : null;
    await activatePanel(wd);
    if (headerPoint) click(headerPoint.x, headerPoint.y);
    const collapsed = await waitFor('the AI answer hidden', () => !aiParagraph() && / Expand$/.test(header()?.name ?? ''), ON_SCREEN_MS, 250).catch(() => false);
    check('a header click collapses the card', collapsed === true, JSON.stringify(header()));
    await screenshot(wd, 'collapsed');
    if (headerPoint) click(headerPoint.x, headerPoint.y);
    const expanded = await waitFor('the AI answer shown again', () => aiParagraph() && / Collapse$/.test(header()?.name ?? ''), ON_SCREEN_MS, 250).catch(() => null);
    check('a click on the collapsed card\'s header expands it', !!expanded, JSON.stringify(header()));
    check('the card keeps its answer', cardText((await panelState(wd)).sources?.[aiRef]) === AI_TEXT);

    // Escape twice in the text box: the first empties it, the second hides the panel.
    // The box is named by its hint only while empty: it is the panel's one entry.
    const shownRect = await panelRect(wd);
    const inPanel = (c) => c.x >= shownRect.x && c.y >= shownRect.y && c.x + c.width <= shownRect.x + shownRect.width && c.y + c.height <= shownRect.y + shownRect.height;
    const input = await waitFor('the text box on screen', () => controls(/.*/, 'entry').find(inPanel), ON_SCREEN_MS, 250).catch(() => null);
    check('the text box is on screen', !!input);
    check('the text box holds the text', (await panelState(wd)).inputText === 'hello world');
    await activatePanel(wd);
    if (input) click(centre(input).x, centre(input).y);
    xdotool('key', 'Escape');
    const emptied = await wd.waitFor('the input emptied', async () => (await panelState(wd)).inputText === '', 30000).then(() => true, () => false);
    check('the first Escape empties the input', emptied, JSON.stringify((await panelState(wd)).inputText));
    check('the first Escape leaves the panel shown', (await ipc(wd, 'plugin:window|is_visible', { label: 'translation' })) === true);
    xdotool('key', 'Escape');
    const hidden = await wd.waitFor('the panel hidden', async () => (await ipc(wd, 'plugin:window|is_visible', { label: 'translation' })) === false, 30000).then(() => true, () => false);
    check('the second Escape hides the panel', hidden);

    // Opened again with nothing to translate (as a capture that found no
    // text opens it): the text box and no empty service cards.
    await bus(wd, 'window.showTranslation', { windowPosition: 'smart-follow', cursorPosition: { x: 300, y: 300 }, openIntent: 'explicitOpen' });
    const reopened = await waitFor('the text box on screen again', () => controls(/^Type to translate/, 'entry')[0], ON_SCREEN_MS, 250).catch(() => null);
    check('the reopened panel shows its text box', !!reopened);
    check('the reopened panel shows no empty service cards', reopened && !header() && controls(/Stub Libre/).length === 0, JSON.stringify(controls(/Stub/)));
  } finally {
    stubs.close();
  }
});
