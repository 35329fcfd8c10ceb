// End to end: the translation engine of the real program under Xvfb with
// openbox. Two loopback stubs stand in for the services of the built-ins
// `ai` (a streaming chat server) and `libretranslate` (one whole answer).
// Through WebDriver in the main window: a direct text translation answers
// both texts joined by a blank line; a streamed request stores one result
// row per service in the client database; repeating it is answered from those
// rows without a new request to either stub.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { addCapabilityInstances, addService, bus, startStub } from './services.mjs';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const invokeTool = join(dirname(bin), 'velnor-invoke');

const AI_ANSWER = 'Guten Morgen (KI)';
const LIBRE_ANSWER = 'Guten Morgen (Libre)';

const aiReply = (_req, res) => {
  res.writeHead(200, { 'content-type': 'text/event-stream' });
  const deltas = ['Guten ', 'Morgen ', '(KI)'];
  for (const content of deltas) res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content } }] })}\n\n`);
  res.end('data: [DONE]\n\n');
};

const libreReply = (_req, res) => {
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ translatedText: LIBRE_ANSWER }));
};

/** Rows of the client database, read by velnor-invoke over the same profile. */
function selectRows(query) {
  const handle = `sqlite:${join(process.env.LOCALAPPDATA, 'Velnor', 'data', 'velnor.db')}`;
  const lines = [
    { cmd: 'client_sqlite_load_client_db', args: {} },
    { cmd: 'client_sqlite_select', args: { db: handle, query, values: [] } },
  ];
  const result = spawnSync(invokeTool, ['--stdin'], { input: lines.map((l) => JSON.stringify(l)).join('\n') + '\n', encoding: 'utf8', env: process.env });
  const answers = (result.stdout ?? '').trim().split('\n').filter(Boolean);
  try {
    const last = JSON.parse(answers.at(-1));
    const rows = last.ok ?? last.result ?? last;
    return Array.isArray(rows) ? { rows } : { error: answers.join('\n') + result.stderr };
  } catch {
    return { error: answers.join('\n') + result.stderr };
  }
}

async function waitFor(what, probe, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let value;
    try {
      value = await probe();
    } catch {
      value = undefined;
    }
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

const ai = await startStub(aiReply);
const libre = await startStub(libreReply);

await runSession(bin, async (wd) => {
  await wd.navigate('velnor://localhost/');
  await waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`));
  const descriptors = await waitFor('the built-in extensions', async () => {
    const snapshot = await bus(wd, 'extensionRuntime.getSnapshot');
    const found = (snapshot?.metadata ?? []).filter((d) => /velnor\.(ai|libretranslate)$/.test(d.extensionId));
    return found.length === 2 ? found : null;
  });
  const extensionOf = (local) => descriptors.find((d) => d.extensionId.endsWith(local)).extensionId;

  const aiService = await addService(wd, extensionOf('velnor.ai'), 'AI stub', { baseUrl: `${ai.url}/v1`, model: 'stub-model' });
  const libreService = await addService(wd, extensionOf('velnor.libretranslate'), 'Libre stub', { serverUrl: libre.url });
  await addCapabilityInstances(wd, [aiService.record, libreService.record]);
  const refs = [aiService.record.capabilityInstanceRefKey, libreService.record.capabilityInstanceRefKey];

  const joined = await bus(wd, 'translate.engine.translateText', {
    text: 'Good morning',
    sourceLang: 'en',
    targetLang: 'de',
    returnResult: true,
    strategy: 'all',
    capabilityInstanceRefKeys: refs,
  });
  check('translateText joins both answers with one blank line', joined === `${AI_ANSWER}\n\n${LIBRE_ANSWER}`, JSON.stringify(joined));

  const streamed = { text: 'Good evening', sourceLang: 'en', targetLang: 'de', capabilityInstanceRefKeys: refs, skipShowTranslationWindow: true };
  const first = await bus(wd, 'translate.engine.translateText', { ...streamed, correlationId: 'e2e-stream-1' });
  check('the streamed request answers both services', Object.keys(first ?? {}).length === 2, JSON.stringify(first));
  const rowsQuery = 'SELECT provider_ref_key, config_hash, outcome FROM processing_results WHERE source_id = (SELECT id FROM text_sources WHERE normalized_text = \'Good evening\')';
  let stored = null;
  await waitFor('two stored results', () => {
    stored = selectRows(rowsQuery);
    return stored.rows?.length === 2;
  }).catch(() => {});
  check('the streamed request stores two processing_results rows', stored?.rows?.length === 2, JSON.stringify(stored));
  check('both rows carry a configuration hash', (stored?.rows ?? []).every((r) => r.config_hash && r.outcome === 'success'), JSON.stringify(stored));

  const before = { ai: ai.requests.length, libre: libre.requests.length };
  await bus(wd, 'translate.engine.translateText', { ...streamed, correlationId: 'e2e-stream-2' });
  const snapshot = await bus(wd, 'translate.engine.getStreamSnapshot', { correlationId: 'e2e-stream-2' });
  const hits = snapshot?.cacheHitIds ?? [];
  check('the repeat is answered from the stored rows', hits.length === 2 && refs.every((r) => hits.includes(r)), JSON.stringify(snapshot));
  check(
    'the repeat shows the stored texts',
    refs.every((r) => snapshot?.sources?.[r]?.fromHistory === true && snapshot.sources[r].status === 'done'),
    JSON.stringify(snapshot?.sources),
  );
  check('no stub saw a new request', ai.requests.length === before.ai && libre.requests.length === before.libre,
    JSON.stringify({ before, after: { ai: ai.requests.length, libre: libre.requests.length } }));
});

await ai.close();
await libre.close();
