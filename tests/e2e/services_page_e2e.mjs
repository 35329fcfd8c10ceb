// End to end: a service the user adds on the services page translates in the
// panel. The real program under Xvfb with openbox, a profile whose default set
// holds two loopback stubs (`ai`, `libretranslate`), and a loopback stub of
// the DeepL API. Through WebDriver in the main window: the services page's
// "Add service" adds a DeepL instance, its form takes the key and the stub's
// address, and the next translation in the panel shows the DeepL card with
// the stub's answer, sent with the user's key. The key goes to the Secret
// Service: an unlocked keyring of this session's own holds it.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile), DISPLAY.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { bus, panelState, seedProfile, startStubs, waitForPanelReady } from './panel_fixture.mjs';
import { cardText } from './main_road.mjs';
import { check, chooseScript, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const DEEPL = 'extension:official/velnor.deepl';
const KEY = 'e2e-user-key:fx';
const DEEPL_TEXT = 'Hallo Welt von DeepL';

function startDeepl() {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      requests.push({ url: req.url, authorization: req.headers.authorization, body });
      if (req.method !== 'POST' || req.url !== '/v2/translate') return res.writeHead(404).end();
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ translations: [{ text: DEEPL_TEXT, detected_source_language: 'EN' }] }));
    });
  });
  server.requests = requests;
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

/** A keyring daemon of this test's session, unlocked, ended by the test when done. */
async function startKeyring() {
  const daemon = spawn('gnome-keyring-daemon', ['--unlock', '--foreground', '--components=secrets'], { stdio: ['pipe', 'ignore', 'inherit'] });
  daemon.stdin.end('e2e-keyring');
  const control = join(process.env.XDG_RUNTIME_DIR, 'keyring', 'control');
  const deadline = Date.now() + 30000;
  while (!existsSync(control)) {
    if (Date.now() > deadline || daemon.exitCode !== null) throw new Error('the keyring daemon did not start');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return daemon;
}

const keyring = await startKeyring();
const stubs = await startStubs({ libreFailsFirst: false, deltaMs: 0 });
const deepl = await startDeepl();
seedProfile(stubs.address().port);

try {
  await runSession(bin, async (wd) => {
    await waitForPanelReady(wd);
    const instancesOf = async () => ((await bus(wd, 'extensionRuntime.getSnapshot'))?.instances ?? []).filter((i) => i.extensionId === DEEPL);
    check('no DeepL service before', (await instancesOf()).length === 0);

    await wd.clickElement(await wd.waitFor('the services section in the navigation', () => wd.findElement('[data-section="services"]'), 30000));
    await wd.waitFor('the services page', () => wd.findElement('[data-testid="add-service-choice"]'), 30000);
    check('DeepL can be chosen', await wd.execute(chooseScript, ['[data-testid="add-service-choice"]', DEEPL]) === true);
    await wd.clickElement(await wd.findElement('[data-testid="add-service"]'));
    const pageText = () => wd.execute(`return document.querySelector('[data-section-page="services"]')?.innerText.slice(0, 600) ?? '';`);
    const [added] = await wd.waitFor('the new DeepL instance', async () => ((await instancesOf()).length === 1 ? instancesOf() : null), 60000)
      .catch(async (error) => {
        throw new Error(`${error.message}; the page shows: ${await pageText()}`);
      });
    const formSelector = `[data-testid="config-form-${added.instanceId}"]`;
    await wd.waitFor('its configure form, open', () => wd.findElement(formSelector), 30000);

    await wd.sendKeys(await wd.findElement(`${formSelector} [data-testid="config-field-apiKey"] input`), KEY);
    await wd.sendKeys(await wd.findElement(`${formSelector} [data-testid="config-field-serverUrl"] input`), `http://127.0.0.1:${deepl.address().port}`);
    await wd.clickElement(await wd.findElement(`${formSelector} button[type="submit"]`));

    let routing = null;
    const deeplRef = await wd.waitFor('the DeepL translation ready and run by default', async () => {
      routing = ((await bus(wd, 'capability.debugRouting')) ?? []).find((r) => r.capability === 'translation');
      const provider = (routing?.providers ?? []).find((p) => p.refKey.includes(encodeURIComponent(added.instanceId)) && p.status === 'ready');
      return provider && routing.selection.selected.includes(provider.refKey) ? provider.refKey : null;
    }, 30000);

    await bus(wd, 'translate.panel.translateText', {
      text: 'hello world',
      sourceLang: 'en',
      targetLang: 'de',
      openIntent: 'explicitOpen',
      windowPosition: 'smart-follow',
      cursorPosition: { x: 300, y: 300 },
    });
    let state = null;
    await wd.waitFor('the DeepL card answering', async () => {
      state = await panelState(wd);
      return state.sources?.[deeplRef]?.status === 'done';
    }, 60000).catch(() => {});
    check('the panel shows the DeepL card with its answer', cardText(state?.sources?.[deeplRef]) === DEEPL_TEXT, JSON.stringify(state?.sources?.[deeplRef]));
    const asked = deepl.requests.filter((r) => r.url === '/v2/translate');
    check('DeepL was asked once, with the user\'s key', asked.length === 1 && asked[0].authorization === `DeepL-Auth-Key ${KEY}`, JSON.stringify(asked));
    check('DeepL was asked for the text', asked.length === 1 && JSON.parse(asked[0].body).text?.[0] === 'hello world', JSON.stringify(asked));
  });
} finally {
  stubs.close();
  deepl.close();
  keyring.kill();
}
