// End to end: the translation panel of the real program under Xvfb with
// openbox. Two built-in services run against loopback stubs: `ai` streams a
// two-paragraph markdown answer, `libretranslate` fails once and then
// answers. With the pointer placed by xdotool, `translate.panel.translateText`
// run in the main window shows the panel beside it; both cards stream in
// default-set order; re-running the failed card (what its Retry does) brings
// its answer; Escape twice empties the input and then hides the panel.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile), DISPLAY.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { AI_TEXT, aiRef, bus, ipc, LIBRE_TEXT, libreRef, panelState, seedProfile, startStubs, waitForPanelReady } from './panel_fixture.mjs';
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

try {
  execFileSync('xdotool', ['version'], { stdio: 'ignore' });
} catch {
  console.log('SKIP: needs xdotool');
  process.exit(77);
}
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

    // Running the text again (the card's own Retry button is in the panel
    // window, which WebDriver does not reach; the panel's correlation id is
    // not readable from the main window): the failed service is asked again.
    await bus(wd, 'translate.panel.translateText', {
      text: 'hello world',
      sourceLang: 'en',
      targetLang: 'es',
      openIntent: 'explicitOpen',
      windowPosition: 'smart-follow',
      cursorPosition: { x: 300, y: 300 },
    });
    await wd.waitFor('the retried card answering', async () => {
      state = await panelState(wd);
      return state.sources?.[libreRef]?.status === 'done';
    }, 30000);
    const libreItem = state.sources[libreRef].results.find((i) => i.type === 'text');
    check('asked again, the failed service answers', libreItem?.text === LIBRE_TEXT, JSON.stringify(state.sources[libreRef]));

    // Escape twice: the first empties the text box, the second hides the panel.
    const wid = xdotool('search', '--onlyvisible', '--name', '.*').split('\n').find((id) => {
      try {
        const geometry = xdotool('getwindowgeometry', id);
        return geometry.includes(`${rect.x},${rect.y}`) || geometry.includes(`${rect.width}x${rect.height}`);
      } catch {
        return false;
      }
    });
    if (wid) xdotool('windowactivate', '--sync', wid);
    xdotool('mousemove', String(rect.x + 60), String(rect.y + 70), 'click', '1');
    xdotool('key', 'Escape');
    await wd.waitFor('the input emptied', async () => (await panelState(wd)).inputText === '', 10000).catch(() => {});
    check('the first Escape empties the input', (await panelState(wd)).inputText === '', JSON.stringify(await panelState(wd)));
    xdotool('key', 'Escape');
    await wd.waitFor('the panel hidden', async () => (await ipc(wd, 'plugin:window|is_visible', { label: 'translation' })) === false, 10000).catch(() => {});
    check('the second Escape hides the panel', (await ipc(wd, 'plugin:window|is_visible', { label: 'translation' })) === false);
  } finally {
    stubs.close();
  }
});
