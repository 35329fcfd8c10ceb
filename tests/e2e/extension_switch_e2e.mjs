// End to end: an installed extension package turned off and on again with
// its switch on the extensions page of the real program. A service instance
// of the package translates through a loopback stand-in for its service and
// runs by default. Turned off, a translation sends nothing to that service
// and the panel shows no answer from it, and the services page says why;
// the switch stays off across a restart; turned on again, the same service
// answers without a restart.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { packExtension } from '../../web/scripts/pack-extension.mjs';
import { cardText, panelState } from './main_road.mjs';
import { addCapabilityInstances, addService, bus, confirmInstall, startStub } from './services.mjs';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const EXTENSION_ID = 'extension:community/e2e.switch';
const NAME = 'E2E Switch Memory';
const SWITCH = `button[role="switch"][aria-label="Use ${NAME}"]`;
const artifacts = process.env.VELNOR_E2E_ARTIFACTS ?? '.';

// The translation memory's /get, answering every text with a marked copy of it.
const answerOf = (text) => `ES[${text}]`;
const stub = await startStub((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ responseData: { translatedText: answerOf(url.searchParams.get('q') ?? '') }, responseStatus: 200 }));
});
const asked = () => stub.requests.map((r) => new URL(r.url, 'http://127.0.0.1')).filter((u) => u.pathname === '/get').map((u) => u.searchParams.get('q'));

async function screenshot(wd, name) {
  try {
    await wd.execute(`document.querySelector('${SWITCH}')?.scrollIntoView({ block: 'center' });`);
    writeFileSync(join(artifacts, `extension-switch-${name}.png`), Buffer.from(await wd.screenshot(), 'base64'));
  } catch {
    // A missing picture does not decide the run.
  }
}

async function openExtensionsPage(wd) {
  await wd.clickElement(await wd.waitFor('the extensions section in the navigation', () => wd.findElement('nav [data-section="extensions"]'), 30000));
  return wd.waitFor(`the switch of ${NAME}`, () => wd.findElement(SWITCH), 30000);
}

const switchedOn = (wd) => wd.execute(`return document.querySelector('${SWITCH}')?.getAttribute('aria-checked') ?? null;`);

/** Clicks the package's switch on the extensions page until it reads `on`; a click that left no trace is given again. */
async function setSwitch(wd, on) {
  const want = on ? 'true' : 'false';
  for (let attempt = 0; attempt < 3 && (await switchedOn(wd)) !== want; attempt++) {
    await wd.clickElement(await wd.findElement(SWITCH));
    await wd.waitFor(`the switch ${on ? 'on' : 'off'}`, async () => (await switchedOn(wd)) === want, 10000).catch(() => {});
  }
  check(`the switch reads ${on ? 'on' : 'off'}`, (await switchedOn(wd)) === want, String(await switchedOn(wd)));
}

/**
 * Translates `text` in the panel and answers the package's card once the
 * panel has settled: its entry, or null when the panel shows none for it.
 */
async function translate(wd, text, refKey) {
  await bus(wd, 'translate.panel.translateText', { text, sourceLang: 'en', targetLang: 'es', openIntent: 'explicitOpen' });
  const state = await wd.waitFor(`the panel done with "${text}"`, async () => {
    const s = await panelState(wd);
    return s?.inputText === text && !s.isTranslating ? s : null;
  }, 60000);
  return state.sources?.[refKey] ?? null;
}

/** What the routing of translation says of the package's capability: its provider status and whether it runs by default. */
async function routingOf(wd, refKey) {
  const routing = ((await bus(wd, 'capability.debugRouting')) ?? []).find((r) => r.capability === 'translation');
  const provider = (routing?.providers ?? []).find((p) => p.refKey === refKey || p.capabilityInstanceRefKey === refKey);
  return { status: provider?.status ?? null, selected: (routing?.selection?.selected ?? []).some((ref) => ref === refKey || ref.includes(refKey)) };
}

function storedDisabled() {
  const local = JSON.parse(readFileSync(join(process.env.LOCALAPPDATA, 'Velnor', 'config', 'local.json'), 'utf8'));
  const entry = local['local.extensions.disabled'];
  return entry && typeof entry === 'object' && '__velnorStoreEnvelope' in entry ? entry.value : entry;
}

let refKey = null;

async function installAndSwitchOff(wd) {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the extension host on the main window bus', () => bus(wd, 'extension.listInstalled'), 60000);
  const bytes = await packExtension('mymemory', { id: 'e2e.switch', name: NAME, version: '1.0.0' });
  const path = join(process.env.LOCALAPPDATA, 'e2e.switch.velnorext');
  writeFileSync(path, bytes);
  await bus(wd, 'extension.installFromFile', { path });
  await confirmInstall(wd, NAME, '1.0.0');
  await wd.waitFor('the installed package', async () => JSON.stringify(await bus(wd, 'extension.listInstalled')).includes(EXTENSION_ID), 30000);
  const service = await addService(wd, EXTENSION_ID, 'Switch memory', {});
  await bus(wd, 'extension.setInstanceConfig', { instanceId: service.instanceId, values: { serverUrl: stub.url } });
  await addCapabilityInstances(wd, [service.record]);
  refKey = service.record.capabilityInstanceRefKey;
  await wd.waitFor('the package translating by default', async () => {
    const r = await routingOf(wd, refKey);
    return r.status === 'ready' && r.selected;
  }, 60000);

  const on = await translate(wd, 'Good morning', refKey);
  check('switched on, its service is asked for the text', asked().includes('Good morning'), JSON.stringify(asked()));
  check('switched on, the panel shows its answer', cardText(on) === answerOf('Good morning'), JSON.stringify(on));

  await openExtensionsPage(wd);
  check('the switch starts on', (await switchedOn(wd)) === 'true');
  await setSwitch(wd, false);
  await screenshot(wd, 'off');
  check('the switch is stored', JSON.stringify(storedDisabled()) === JSON.stringify([EXTENSION_ID]), JSON.stringify(storedDisabled()));
  check('routing reports the package unavailable', (await routingOf(wd, refKey)).status === 'unavailable', JSON.stringify(await routingOf(wd, refKey)));
  const before = asked().length;
  const off = await translate(wd, 'Good evening', refKey);
  check('switched off, nothing reaches its service', asked().length === before, JSON.stringify(asked()));
  check('switched off, the panel shows no answer from it', cardText(off) === '', JSON.stringify(off));
  const snapshot = await bus(wd, 'extensionRuntime.getSnapshot');
  check('switched off, none of its instances runs', !(snapshot?.activeInstances ?? []).includes(service.instanceId), JSON.stringify(snapshot?.activeInstances));

  // The services page says why the service is off, and its own switch cannot turn it on.
  await wd.clickElement(await wd.findElement('nav [data-section="services"]'));
  const row = await wd.waitFor('the service row on the services page', () =>
    wd.execute(`const row = document.querySelector('[data-capability-ref="${refKey}"]');
      return row ? { text: row.textContent, switchDisabled: row.querySelector('[role="switch"]')?.disabled ?? null } : null;`), 30000);
  check('the services page names the turned-off extension', row.text.includes('Its extension is turned off') && row.switchDisabled === true, JSON.stringify(row));
}

async function afterRestart(wd) {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the extension host on the main window bus', () => bus(wd, 'extension.listInstalled'), 60000);
  await openExtensionsPage(wd);
  check('after a restart the switch is still off', (await switchedOn(wd)) === 'false', String(await switchedOn(wd)));
  const before = asked().length;
  const off = await translate(wd, 'Good night', refKey);
  check('after a restart nothing reaches its service', asked().length === before && cardText(off) === '', `${JSON.stringify(asked())} ${JSON.stringify(off)}`);

  await setSwitch(wd, true);
  await wd.waitFor('the package translating by default again', async () => (await routingOf(wd, refKey)).status === 'ready', 30000);
  const on = await translate(wd, 'Good afternoon', refKey);
  await screenshot(wd, 'on-again');
  check('switched on again, its service is asked for the text', asked().includes('Good afternoon'), JSON.stringify(asked()));
  check('switched on again, the panel shows its answer', cardText(on) === answerOf('Good afternoon'), JSON.stringify(on));
  check('the stored switch is cleared', JSON.stringify(storedDisabled()) === '[]', JSON.stringify(storedDisabled()));
}

try {
  await runSession(bin, installAndSwitchOff, { last: false });
  await runSession(bin, afterRestart);
} finally {
  await stub.close();
}
