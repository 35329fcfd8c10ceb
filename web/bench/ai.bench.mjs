// AI built-in benchmark: a loopback stub streams 2,000 deltas; the time until
// the runtime hands out the last markdown item, against reading and joining
// the same stream directly, in the same run. Prints the ratio (target ≤ 1.3).
// Run: node bench/ai.bench.mjs (from web/).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { bundleExtensionScript } from '../scripts/extension-bundle.mjs';
import { importBenchEntry } from './node-bundle.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const { bundle, cleanup } = await importBenchEntry('ai-entry.ts');

const DELTAS = 2000;
const events = Array.from({ length: DELTAS }, (_, i) => `data: ${JSON.stringify({ choices: [{ delta: { content: `w${i} ` } }] })}\n\n`);
const expected = Array.from({ length: DELTAS }, (_, i) => `w${i} `).join('');
const stub = await bundle.startStub(() => ({ headers: { 'content-type': 'text/event-stream' }, chunks: [...events, 'data: [DONE]\n\n'] }));

const extensionDir = join(here, '..', 'extensions', 'ai');
const parsed = bundle.parseManifest(JSON.parse(readFileSync(join(extensionDir, 'manifest.json'), 'utf8')));
if (!parsed.ok) throw new Error(parsed.error);
const code = await bundleExtensionScript(join(extensionDir, 'src', 'main.ts'));
const dispatcher = new bundle.RpcDispatcher();
bundle.registerHttpHandlers(dispatcher, bundle.loopbackHttpHandlers());
const instanceId = 'extension:official/velnor.ai#bench';
const runtime = new bundle.ExtensionRuntime({
  dispatcher,
  createEndpoint: () => bundle.channelEndpoint(),
  loadInstance: async () => ({ extensionId: 'extension:official/velnor.ai', manifest: parsed.manifest, code }),
  secretValuesOf: () => [],
  emit: () => undefined,
});
(await runtime.hostFor(instanceId)).updateConfig({ baseUrl: stub.url, model: 'bench' });
const refKey = bundle.buildCapabilityRefKey('service', instanceId, 'cap-01jfb00000000000000000bench'.slice(0, 30));

async function viaRuntime() {
  let last = null;
  for await (const item of runtime.streamCapabilityInstance({
    refKey,
    capabilityId: 'translate',
    input: { type: 'text', text: 'x', translation: { text: 'x', sourceLang: 'en', targetLang: 'es' } },
    context: { timeoutMs: 120_000 },
  })) last = item;
  if (last?.content !== expected) throw new Error('the runtime lost deltas');
}

async function direct() {
  const response = await fetch(`${stub.url}/chat/completions`, { method: 'POST', body: '{}' });
  const decoder = new TextDecoder();
  let pending = '';
  let content = '';
  for await (const chunk of response.body) {
    pending += decoder.decode(chunk, { stream: true });
    let cut;
    while ((cut = pending.indexOf('\n\n')) >= 0) {
      const data = pending.slice(6, cut);
      pending = pending.slice(cut + 2);
      if (data !== '[DONE]') content += JSON.parse(data).choices[0].delta.content;
    }
  }
  if (content !== expected) throw new Error('the direct read lost deltas');
}

const time = async (fn) => {
  const began = performance.now();
  await fn();
  return performance.now() - began;
};
try {
  await viaRuntime();
  await direct();
  const runtimeTimes = [];
  const directTimes = [];
  // Best of 15: other work on the machine only ever adds time.
  for (let round = 0; round < 15; round++) {
    directTimes.push(await time(direct));
    runtimeTimes.push(await time(viaRuntime));
  }
  const best = (values) => Math.min(...values);
  console.log(`${DELTAS} deltas to the last item: runtime ${best(runtimeTimes).toFixed(0)} ms, direct ${best(directTimes).toFixed(0)} ms`);
  console.log(`ratio ${(best(runtimeTimes) / best(directTimes)).toFixed(3)} (target <= 1.3)`);
} finally {
  await runtime.dispose();
  await stub.close();
  cleanup();
}
