// The translation panel's test fixture for end-to-end runs and benchmarks:
// loopback stubs of the `ai` and `libretranslate` built-ins, a profile with
// one service instance of each as the whole default set, and bus and IPC
// calls from the main window.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { rawIpcScript } from './webdriver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const AI_PARTS = ['First paragraph ', 'of the answer.', '\n\n', 'Second paragraph ', 'streams in.'];
export const AI_TEXT = AI_PARTS.join('');
export const LIBRE_TEXT = 'Hola mundo desde el stub';

/** The text a request to the LibreTranslate stub asked for, from its JSON or form body. */
function libreQuery(body) {
  try {
    return String(JSON.parse(body).q ?? '');
  } catch {
    return new URLSearchParams(body).get('q') ?? '';
  }
}

/**
 * Both stubs on one loopback port; `libreFailsFirst` makes the first LibreTranslate answer an error, `deltaMs` spaces the AI deltas (`aiParts`),
 * `libreEcho` appends the asked text to LibreTranslate's answer so that a caller can tell one run's answer from an earlier one.
 */
export function startStubs({ libreFailsFirst = true, deltaMs = 120, aiParts = AI_PARTS, libreEcho = false } = {}) {
  let libreCalls = 0;
  let aiCalls = 0;
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', async () => {
      if (req.url.endsWith('/chat/completions')) {
        aiCalls++;
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        for (const part of aiParts) {
          res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: part } }] })}\n\n`);
          if (deltaMs > 0) await sleep(deltaMs);
        }
        res.end('data: [DONE]\n\n');
        return;
      }
      if (req.url.startsWith('/translate')) {
        libreCalls++;
        const fail = libreFailsFirst && libreCalls === 1;
        res.writeHead(fail ? 500 : 200, { 'Content-Type': 'application/json' });
        const translatedText = libreEcho ? `${LIBRE_TEXT}: ${libreQuery(body)}` : LIBRE_TEXT;
        res.end(JSON.stringify(fail ? { error: 'stub outage' } : { translatedText }));
        return;
      }
      res.writeHead(404).end();
    });
  });
  // What each service was asked so far, for tests that tell a click that missed from one that landed.
  server.libreCalls = () => libreCalls;
  server.aiCalls = () => aiCalls;
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// ---- helpers in the main window ----
const busScript = `
  const done = arguments[arguments.length - 1];
  window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r === undefined ? null : r }), (e) => done({ err: String(e && e.message || e) }));
`;
export async function bus(wd, id, args) {
  const answer = await wd.executeAsync(busScript, [id, args ?? null]);
  if (answer.err) throw new Error(`${id}: ${answer.err}`);
  return answer.ok;
}
export async function ipc(wd, cmd, args = {}) {
  const { reply, rejected } = await wd.executeAsync(rawIpcScript, [JSON.stringify({ cmd, args })]);
  if (rejected) throw new Error(`${cmd}: ${rejected}`);
  const parsed = reply === undefined ? undefined : JSON.parse(reply);
  if (parsed && parsed.err !== undefined) throw new Error(`${cmd}: ${parsed.err}`);
  return parsed?.ok;
}
// ---- the profile: two service instances, their translation capabilities and the default set ----
const BASELINE = '2026-07-05-prelaunch-desktop-storage-baseline-1';
const AI_ID = 'extension:official/velnor.ai#e2estubai0001';
const LIBRE_ID = 'extension:official/velnor.libretranslate#e2estublt0001';
const capRef = (owner, cap) => `capability-ref:v1:service:${encodeURIComponent(owner)}:${cap}`;
const AI_CAP = 'cap-01jzk7t9e5b9tk3d1z2e3h00a1';
const LIBRE_CAP = 'cap-01jzk7t9e5b9tk3d1z2e3h00b2';
export const aiRef = capRef(AI_ID, AI_CAP);
export const libreRef = capRef(LIBRE_ID, LIBRE_CAP);

// Every built-in counts as installed already, so that the first start seeds
// no services of its own (some of them would reach the internet).
export function builtinIds() {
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

/** The stored record of a service instance's translation capability. */
export function translateCapability(instanceId, capabilityInstanceId, now) {
  return {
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
  };
}

/** Extra AI services beyond the first: their capability reference keys, for `seedProfile`'s `extraAi`. */
export const extraAiRefs = (count) => Array.from({ length: count }, (_, i) => capRef(extraAiId(i), extraAiCap(i)));
const extraAiId = (i) => `extension:official/velnor.ai#e2estubai${String(i + 2).padStart(4, '0')}`;
const extraAiCap = (i) => `cap-01jzk7t9e5b9tk3d1z2e3h00c${i}`;

/** The profile: the AI and LibreTranslate stubs, and `extraAi` (at most 10) more AI services on the same stub, all in the default set. */
export function seedProfile(port, { extraAi = 0 } = {}) {
  const dir = join(process.env.LOCALAPPDATA, 'Velnor', 'config');
  const now = Date.now();
  const extras = Array.from({ length: Math.min(extraAi, 10) }, (_, i) => i);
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
      ...extras.map((i) => instance(extraAiId(i), 'extension:official/velnor.ai', `Stub AI ${i + 2}`, i + 2, { baseUrl: `http://127.0.0.1:${port}/v1`, model: 'stub' })),
    ],
  });
  const capability = (instanceId, capabilityInstanceId) => translateCapability(instanceId, capabilityInstanceId, now);
  file('capability-instances.json', { items: [capability(AI_ID, AI_CAP), capability(LIBRE_ID, LIBRE_CAP), ...extras.map((i) => capability(extraAiId(i), extraAiCap(i)))] });
  file('settings.json', {
    // The loopback command server stays off: e2e programs run side by side.
    ...(process.env.VELNOR_E2E_COMMAND_SERVER === '1' ? {} : { 'localCommand.server': { enabled: false } }),
    'translation.defaultSet': {
      capability: 'translation',
      strategy: 'parallel',
      members: [
        { capabilityInstanceRefKey: aiRef, enabled: true, displayMode: 'expanded' },
        { capabilityInstanceRefKey: libreRef, enabled: true, displayMode: 'expanded' },
        ...extraAiRefs(extras.length).map((ref) => ({ capabilityInstanceRefKey: ref, enabled: true, displayMode: 'expanded' })),
      ],
    },
    'translation.windowPosition': 'smart-follow',
    'surface.bindings': [
      {
        id: 'builtin.translation/result-executables:catalog-executable:app:core/copy',
        slotId: 'builtin.translation/result-executables',
        executableRef: { type: 'catalog-executable', executableId: 'app:core/copy' },
      },
    ],
  });
}

export function panelState(wd) {
  return bus(wd, 'translate.panel.getState');
}

/** Waits until the main window's bus and the panel page answer and the stubs' capabilities (both, and `extraRefs`) are ready. */
export async function waitForPanelReady(wd, extraRefs = []) {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
  await wd.waitFor('the panel page answering', async () => !!(await panelState(wd).catch(() => null)), 60000);
  let routing = null;
  await wd.waitFor('both stub services with their translation capabilities', async () => {
    routing = ((await bus(wd, 'capability.debugRouting')) ?? []).find((r) => r.capability === 'translation');
    const ready = (routing?.providers ?? []).filter((p) => p.status === 'ready').map((p) => p.refKey);
    return [aiRef, libreRef, ...extraRefs].every((ref) => ready.includes(ref));
  }, 60000);
  return routing.defaultSet.members.map((m) => m.capabilityInstanceRefKey);
}
