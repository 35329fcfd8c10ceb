// The real program for the selection matrix, and what it shows, read for the
// Python driver: seeds the profile (Apertium alone at the address given, the
// capsule's Ctrl+A trigger on, shortcuts for translating the selection and
// for cursor lookup), starts the program under WebDriver, waits until
// Apertium is ready, prints "@ready", then answers one JSON line per request
// on stdin with "@" and a JSON line:
//   {"op": "windows"}                 which of the capsule and panel windows show, and where
//   {"op": "bus", "id": ..., "args"}  a command-bus call in the main window
//   {"op": "ipc", "cmd": ..., "args"} a host call from the main window
// WebDriver only reads state here; every gesture is the driver's XTest input.
//
//   matrix_observer.mjs APY_URL      (env: VELNOR_BIN, LOCALAPPDATA, DISPLAY)
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { runSession } from './webdriver.mjs';
import { APERTIUM_REF, SHORTCUT, isVisible, seedProfile, waitFor, windowRect } from './main_road.mjs';
import { bus, ipc } from './panel_fixture.mjs';

export const CURSOR_LOOKUP_SHORTCUT = 'ctrl+alt+u';
const CURSOR_WORD_WORKFLOW = 'app:workflow/cursor-translate-word';
// The cursor-lookup card's own time-outs (the settings' defaults).
const CARD_INACTIVITY_MS = 10_000;
const CARD_MOUSE_LEAVE_MS = 2_000;

function seed(apyUrl) {
  // The AI service of the shared profile is taken out again: nothing but the stub is asked.
  seedProfile({ apyUrl, aiUrl: 'http://127.0.0.1:9', reuseHistory: false });
  for (const name of ['instances.json', 'capability-instances.json']) {
    const path = join(process.env.LOCALAPPDATA, 'Velnor', 'config', name);
    const stored = JSON.parse(readFileSync(path, 'utf8'));
    stored.items = stored.items.filter((item) => JSON.stringify(item).includes('velnor.apertium'));
    writeFileSync(path, JSON.stringify(stored));
  }
  const file = join(process.env.LOCALAPPDATA, 'Velnor', 'config', 'settings.json');
  const settings = JSON.parse(readFileSync(file, 'utf8'));
  settings['translation.defaultSet'].members = settings['translation.defaultSet'].members.filter((m) => m.capabilityInstanceRefKey === APERTIUM_REF);
  // Long press is off: a drag's rest before the release, held still past 500 ms, would become one.
  settings['capsule.config'] = { presetTriggers: { ctrlA: true }, longPressEnabled: false };
  settings['shortcuts.bindings'] = { ...settings['shortcuts.bindings'], [CURSOR_WORD_WORKFLOW]: 'Ctrl+Alt+U' };
  settings['ocr.enabled'] = true;
  settings['translation.miniInactivityTimeout'] = CARD_INACTIVITY_MS;
  settings['translation.miniMouseLeaveTimeout'] = CARD_MOUSE_LEAVE_MS;
  writeFileSync(file, JSON.stringify(settings));
  // At debug level the log tells when the hooks passed a gesture on ("received
  // event: "): a password cell watches from then on instead of a long guess.
  const local = join(process.env.LOCALAPPDATA, 'Velnor', 'config', 'local.json');
  writeFileSync(local, JSON.stringify({ ...JSON.parse(readFileSync(local, 'utf8')), 'local.app.logLevel': 'debug' }));
}

async function shown(wd, label) {
  if (!(await isVisible(wd, label).catch(() => false))) return null;
  return windowRect(wd, label).catch(() => null);
}

async function answer(wd, request) {
  if (request.op === 'windows') return { capsule: await shown(wd, 'capsule'), translation: await shown(wd, 'translation') };
  if (request.op === 'bus') return bus(wd, request.id, request.args ?? null);
  if (request.op === 'ipc') return ipc(wd, request.cmd, request.args ?? {});
  throw new Error(`unknown request ${request.op}`);
}

seed(process.argv[2]);
await runSession(process.env.VELNOR_BIN, async (wd) => {
  await wd.navigate('velnor://localhost/');
  await waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 120_000, 250);
  await waitFor('the Apertium service ready', async () => {
    const routing = await bus(wd, 'capability.debugRouting');
    const providers = (routing ?? []).find((r) => r.capability === 'translation')?.providers ?? [];
    return providers.some((p) => p.status === 'ready' && JSON.stringify(p).includes(APERTIUM_REF));
  }, 120_000, 250);
  await waitFor('the cursor lookup workflow registered', async () => {
    const list = await bus(wd, 'executableCatalog.list', {});
    return (list ?? []).some((e) => e.id === CURSOR_WORD_WORKFLOW);
  }, 60_000, 250);
  console.log(`@ready ${JSON.stringify({ selectionShortcut: SHORTCUT, cursorLookupShortcut: CURSOR_LOOKUP_SHORTCUT })}`);
  for await (const line of createInterface({ input: process.stdin })) {
    let reply;
    try {
      reply = { ok: (await answer(wd, JSON.parse(line))) ?? null };
    } catch (error) {
      reply = { err: String(error?.message ?? error) };
    }
    console.log(`@${JSON.stringify(reply)}`);
  }
});
