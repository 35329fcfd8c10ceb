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
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { check, rawIpcScript, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const artifacts = process.env.VELNOR_E2E_ARTIFACTS ?? '.';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const AI_PARTS = ['First paragraph ', 'of the answer.', '\n\n', 'Second paragraph ', 'streams in.'];
const AI_TEXT = AI_PARTS.join('');
const LIBRE_TEXT = 'Hola mundo desde el stub';

// ---- loopback stubs ----
let libreCalls = 0;
function startStubs() {
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', async () => {
      if (req.url.endsWith('/chat/completions')) {
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        for (const part of AI_PARTS) {
          res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: part } }] })}\n\n`);
          await sleep(120);
        }
        res.end('data: [DONE]\n\n');
        return;
      }
      if (req.url.startsWith('/translate')) {
        libreCalls++;
        res.writeHead(libreCalls === 1 ? 500 : 200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(libreCalls === 1 ? { error: 'stub outage' } : { translatedText: LIBRE_TEXT }));
        return;
      }
      res.writeHead(404).end();
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// ---- helpers in the main window ----
const busScript = `
  const done = arguments[arguments.length - 1];
  window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r === undefined ? null : r }), (e) => done({ err: String(e && e.message || e) }));
`;
async function bus(wd, id, args) {
  const answer = await wd.executeAsync(busScript, [id, args ?? null]);
  if (answer.err) throw new Error(`${id}: ${answer.err}`);
  return answer.ok;
}
async function ipc(wd, cmd, args = {}) {
  const { reply, rejected } = await wd.executeAsync(rawIpcScript, [JSON.stringify({ cmd, args })]);
  if (rejected) throw new Error(`${cmd}: ${rejected}`);
  const parsed = reply === undefined ? undefined : JSON.parse(reply);
  if (parsed && parsed.err !== undefined) throw new Error(`${cmd}: ${parsed.err}`);
  return parsed?.ok;
}
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

async function screenshot(wd, name) {
  try {
    writeFileSync(join(artifacts, `translation-panel-${name}.png`), Buffer.from(await wd.screenshot(), 'base64'));
  } catch {
    // screenshots are a help, not a check
  }
}

async function panelState(wd) {
  return bus(wd, 'translate.panel.getState');
}

async function panelRect(wd) {
  const position = await ipc(wd, 'plugin:window|outer_position', { label: 'translation' });
  const size = await ipc(wd, 'plugin:window|outer_size', { label: 'translation' });
  return { ...position, ...size };
}

// ---- the profile: two service instances, their translation capabilities and the default set ----
const BASELINE = '2026-07-05-prelaunch-desktop-storage-baseline-1';
const AI_ID = 'extension:official/velnor.ai#e2estubai0001';
const LIBRE_ID = 'extension:official/velnor.libretranslate#e2estublt0001';
const capRef = (owner, cap) => `capability-ref:v1:service:${encodeURIComponent(owner)}:${cap}`;
const AI_CAP = 'cap-01jzk7t9e5b9tk3d1z2e3h00a1';
const LIBRE_CAP = 'cap-01jzk7t9e5b9tk3d1z2e3h00b2';
const aiRef = capRef(AI_ID, AI_CAP);
const libreRef = capRef(LIBRE_ID, LIBRE_CAP);

// Every built-in counts as installed already, so that the first start seeds
// no services of its own (some of them would reach the internet).
function builtinIds() {
  const extensions = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'extensions');
  return readdirSync(extensions, { withFileTypes: true })
    .filter((entry) => entry.isDirectory())
    .flatMap((entry) => {
      try {
        return [JSON.parse(readFileSync(join(extensions, entry.name, 'manifest.json'), 'utf8')).id];
      } catch {
        return [];
      }
    });
}

function seedProfile(port) {
  const dir = join(process.env.LOCALAPPDATA, 'Velnor', 'config');
  const now = Date.now();
  const localFile = join(dir, 'local.json');
  const local = JSON.parse(readFileSync(localFile, 'utf8'));
  local['local.extensions.installTimes'] = Object.fromEntries(builtinIds().map((id) => [id, now]));
  writeFileSync(localFile, JSON.stringify({ __schemaGeneration: BASELINE, __version: 1, ...local }));
  const file = (name, data) => writeFileSync(join(dir, name), JSON.stringify({ __schemaGeneration: BASELINE, __version: 1, ...data }));
  const instance = (instanceId, extensionId, name, order, values) => ({ instanceId, extensionId, name, enabled: true, order, values, updatedAt: now });
  file('instances.json', {
    items: [
      instance(AI_ID, 'extension:official/velnor.ai', 'Stub AI', 0, { baseUrl: `http://127.0.0.1:${port}/v1`, model: 'stub' }),
      instance(LIBRE_ID, 'extension:official/velnor.libretranslate', 'Stub Libre', 1, { serverUrl: `http://127.0.0.1:${port}` }),
    ],
  });
  const capability = (instanceId, capabilityInstanceId) => ({
    instanceId,
    capabilityInstanceId,
    capabilityInstanceRefKey: capRef(instanceId, capabilityInstanceId),
    capabilityId: 'translate',
    templateId: 'default',
    enabled: true,
    values: {},
    createdAt: now,
    updatedAt: now,
    entityVersion: 1,
  });
  file('capability-instances.json', { items: [capability(AI_ID, AI_CAP), capability(LIBRE_ID, LIBRE_CAP)] });
  file('settings.json', {
    'translation.defaultSet': {
      capability: 'translation',
      strategy: 'parallel',
      members: [
        { capabilityInstanceRefKey: aiRef, enabled: true, displayMode: 'expanded' },
        { capabilityInstanceRefKey: libreRef, enabled: true, displayMode: 'expanded' },
      ],
    },
    'translation.windowPosition': 'smart-follow',
  });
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
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
    await wd.waitFor('the panel page answering', async () => !!(await panelState(wd).catch(() => null)), 60000);
    let routing = null;
    await wd.waitFor('both stub services with their translation capabilities', async () => {
      routing = ((await bus(wd, 'capability.debugRouting')) ?? []).find((r) => r.capability === 'translation');
      const ready = (routing?.providers ?? []).filter((p) => p.status === 'ready').map((p) => p.refKey);
      return ready.includes(aiRef) && ready.includes(libreRef);
    }, 60000);
    const members = routing.defaultSet.members.map((m) => m.capabilityInstanceRefKey);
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

    // Retry of the failed card: the single-service run its button starts.
    await bus(wd, 'translate.engine.translateProviderRef', {
      providerRef: libreRef,
      text: 'hello world',
      sourceLang: 'en',
      targetLang: 'es',
      correlationId: (await bus(wd, 'translate.panel.debug')).correlationId,
      forceRefresh: true,
    });
    await wd.waitFor('the retried card answering', async () => {
      state = await panelState(wd);
      return state.sources?.[libreRef]?.status === 'done';
    }, 30000);
    const libreItem = state.sources[libreRef].results.find((i) => i.type === 'text');
    check('Retry brings the libretranslate answer', libreItem?.text === LIBRE_TEXT, JSON.stringify(state.sources[libreRef]));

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
