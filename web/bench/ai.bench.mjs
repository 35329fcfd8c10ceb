// AI built-in benchmark: a loopback stub streams 2,000 deltas; the time until
// the runtime hands out the last markdown item, against reading and joining
// the same stream directly, in the same run. Prints the ratio (target ≤ 1.3),
// and beside it the time to the end of the call, which comes after.
// Run: node bench/ai.bench.mjs (from web/).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';

import { bundleExtensionScript } from '../scripts/extension-bundle.mjs';
import { bundleBenchEntry, importBenchEntry } from './node-bundle.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const { bundle, cleanup } = await importBenchEntry('ai-entry.ts');
// --worker: the sandbox core in a worker thread, as the program runs it in a
// Worker; by default in the same thread over a MessageChannel.
const inWorker = process.argv.includes('--worker');
// --rounds N: more rounds than the usual 15, for a steadier best and median.
const roundsAt = process.argv.indexOf('--rounds');
const ROUNDS = roundsAt > 0 ? Number(process.argv[roundsAt + 1]) : 15;
const workerBundle = inWorker ? await bundleBenchEntry('sandbox-worker-entry.ts') : null;

function workerEndpoint() {
  const worker = new Worker(workerBundle.file);
  return {
    postMessage: (message) => worker.postMessage(message),
    addEventListener: (type, listener) => worker.on(type, type === 'message' ? (data) => listener({ data }) : listener),
    terminate: () => void worker.terminate(),
  };
}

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
  createEndpoint: () => (inWorker ? workerEndpoint() : bundle.channelEndpoint()),
  loadInstance: async () => ({ extensionId: 'extension:official/velnor.ai', manifest: parsed.manifest, code }),
  secretValuesOf: () => [],
  emit: () => undefined,
});
(await runtime.hostFor(instanceId)).updateConfig({ baseUrl: stub.url, model: 'bench' });
const refKey = bundle.buildCapabilityRefKey('service', instanceId, 'cap-01jfb00000000000000000bench'.slice(0, 30));

// Answers when the last item was handed out, from the start; the call's end comes after it.
async function viaRuntime(began) {
  let last = null;
  let lastAt = 0;
  for await (const item of runtime.streamCapabilityInstance({
    refKey,
    capabilityId: 'translate',
    input: { type: 'text', text: 'x', translation: { text: 'x', sourceLang: 'en', targetLang: 'es' } },
    context: { timeoutMs: 120_000 },
  })) {
    last = item;
    lastAt = performance.now();
  }
  if (last?.content !== expected) throw new Error('the runtime lost deltas');
  return lastAt - began;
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
  const lastItem = await fn(began);
  return { lastItem: lastItem ?? performance.now() - began, end: performance.now() - began };
};
try {
  await viaRuntime(performance.now());
  await direct();
  const runtimeTimes = [];
  const directTimes = [];
  // Best of the rounds: other work on the machine only ever adds time.
  for (let round = 0; round < ROUNDS; round++) {
    directTimes.push(await time(direct));
    runtimeTimes.push(await time(viaRuntime));
  }
  const best = (values) => Math.min(...values);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const of = (times, key) => times.map((each) => each[key]);
  const runtimeLast = of(runtimeTimes, 'lastItem');
  const directLast = of(directTimes, 'lastItem');
  console.log(`${DELTAS} deltas to the last item${inWorker ? ' (sandbox in a worker thread)' : ''}: runtime ${best(runtimeLast).toFixed(1)} ms, direct ${best(directLast).toFixed(1)} ms`);
  console.log(`ratio ${(best(runtimeLast) / best(directLast)).toFixed(3)} (target <= 1.3); medians ${median(runtimeLast).toFixed(1)} / ${median(directLast).toFixed(1)} ms = ${(median(runtimeLast) / median(directLast)).toFixed(3)}`);
  // The call's own end comes after its last item: the guest's answer crosses back.
  const runtimeEnd = of(runtimeTimes, 'end');
  console.log(`to the end of the call: best ${best(runtimeEnd).toFixed(1)} ms, ratio ${(best(runtimeEnd) / best(directLast)).toFixed(3)}; medians ratio ${(median(runtimeEnd) / median(directLast)).toFixed(3)}`);
} finally {
  await runtime.dispose();
  await stub.close();
  cleanup();
  workerBundle?.cleanup();
}
