// Apertium built-in benchmark: 200 sentences translated en→es by the real
// extension in the sandbox against a real APy, and the same sentences fetched
// directly from that APy in the same run. Prints the ratio (target ≤ 1.15).
// Also times the source on Auto (into English, alternate Spanish): each pair
// is asked about the text before the translation, so it costs more requests.
// Run: node bench/apertium.bench.mjs [SENTENCES] (from web/, 200 by default); needs apertium-apy.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { bundleExtensionScript } from '../scripts/extension-bundle.mjs';
import { importBenchEntry } from './node-bundle.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const { bundle, cleanup } = await importBenchEntry('apertium-entry.ts');

const extensionDir = join(here, '..', 'extensions', 'apertium');
const parsed = bundle.parseManifest(JSON.parse(readFileSync(join(extensionDir, 'manifest.json'), 'utf8')));
if (!parsed.ok) throw new Error(parsed.error);
const code = await bundleExtensionScript(join(extensionDir, 'src', 'main.ts'));

const SUBJECTS = ['The house', 'My friend', 'The old car', 'This city', 'The small dog'];
const VERBS = ['is very big', 'has a red door', 'was sold yesterday', 'is near the river', 'sleeps in the garden'];
const COUNT = Number(process.argv[2] ?? 200) || 200;
const sentences = Array.from({ length: COUNT }, (_, i) => `${SUBJECTS[i % 5]} ${VERBS[Math.floor(i / 5) % 5]} number ${i}.`);

const apy = await bundle.startApy();
try {
  const dispatcher = new bundle.RpcDispatcher();
  bundle.registerHttpHandlers(dispatcher, bundle.loopbackHttpHandlers());
  const host = new bundle.InstanceHost({
    instanceId: 'extension:official/velnor.apertium#bench',
    extensionId: 'extension:official/velnor.apertium',
    manifest: parsed.manifest,
    code,
    dispatcher,
    createEndpoint: () => bundle.channelEndpoint(),
  });
  const config = { serverUrl: apy.url };
  const viaSandbox = (text) =>
    host.call('capability.run', { input: { type: 'text', text, translation: { text, sourceLang: 'en', targetLang: 'es' } }, config, capabilityConfig: {}, context: {} }, 30_000);
  const onAuto = (text) =>
    host.call(
      'capability.run',
      { input: { type: 'text', text, translation: { text, sourceLang: null, targetLang: 'en', alternateTargetLang: 'es' } }, config, capabilityConfig: {}, context: {} },
      30_000,
    );
  const direct = async (text) => {
    const response = await fetch(`${apy.url}/translate?langpair=${encodeURIComponent('eng|spa')}&q=${encodeURIComponent(text)}&markUnknown=no`);
    return (await response.json()).responseData.translatedText;
  };
  const timeAll = async (translate) => {
    const began = performance.now();
    for (const sentence of sentences) await translate(sentence);
    return performance.now() - began;
  };
  // Warm both paths (the sandbox start, APy's pipeline), then alternate rounds.
  await viaSandbox(sentences[0]);
  await onAuto(sentences[0]);
  await direct(sentences[0]);
  const sandboxTimes = [];
  const directTimes = [];
  const autoTimes = [];
  for (let round = 0; round < 3; round++) {
    directTimes.push(await timeAll(direct));
    sandboxTimes.push(await timeAll(viaSandbox));
    autoTimes.push(await timeAll(onAuto));
  }
  const best = (values) => Math.min(...values);
  const ratio = best(sandboxTimes) / best(directTimes);
  console.log(`${COUNT} sentences: sandbox ${best(sandboxTimes).toFixed(0)} ms, direct ${best(directTimes).toFixed(0)} ms`);
  console.log(`ratio ${ratio.toFixed(3)} (target <= 1.15)`);
  console.log(`source on Auto: ${best(autoTimes).toFixed(0)} ms, ratio to direct ${(best(autoTimes) / best(directTimes)).toFixed(3)} (no target)`);
  await host.terminate();
} finally {
  await apy.stop();
  cleanup();
}
