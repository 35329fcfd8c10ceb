// Extension sandbox benchmark: instance cold start, an echo `capability.run`
// round trip against a bare MessageChannel echo measured in the same run, and
// a rebuild of the capability index for 200 instances with 5 capabilities.
// Run: node bench/sandbox.bench.mjs (from web/).
import { importBenchEntry } from './node-bundle.mjs';

const { bundle, cleanup } = await importBenchEntry('sandbox-entry.ts');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const parsed = bundle.parseManifest({
  id: 'bench.echo',
  name: 'Echo',
  version: '1.0.0',
  main: 'main.js',
  capabilities: [{ id: 'echo', kind: 'translation', input: 'text', output: 'text' }],
});
if (!parsed.ok) throw new Error(parsed.error);
const dispatcher = new bundle.RpcDispatcher();
const ECHO = `velnor.on('capability.run', (p) => ({ type: 'text', value: p.input }));`;
let serial = 0;
const newHost = () =>
  new bundle.InstanceHost({
    instanceId: `extension:community/bench.echo#${++serial}`,
    extensionId: 'extension:community/bench.echo',
    manifest: parsed.manifest,
    code: ECHO,
    dispatcher,
    createEndpoint: () => bundle.channelEndpoint(),
  });

// Cold start: the first one loads the wasm module and is left out.
const starts = [];
for (let i = 0; i < 21; i++) {
  const host = newHost();
  const began = performance.now();
  await host.ensureStarted();
  if (i > 0) starts.push(performance.now() - began);
  await host.terminate();
}

const host = newHost();
await host.ensureStarted();
const ROUNDS = 2000;
for (let i = 0; i < 200; i++) await host.call('capability.run', { input: 'x' }, 5000);
const trips = [];
for (let i = 0; i < ROUNDS; i++) {
  const began = performance.now();
  await host.call('capability.run', { input: 'hello' }, 5000);
  trips.push(performance.now() - began);
}
await host.terminate();

const channel = new MessageChannel();
channel.port2.onmessage = (event) => channel.port2.postMessage(event.data);
const echoOnce = (payload) =>
  new Promise((resolve) => {
    channel.port1.onmessage = (event) => resolve(event.data);
    channel.port1.postMessage(payload);
  });
for (let i = 0; i < 200; i++) await echoOnce({ type: 'call', callId: i, method: 'capability.run', args: { input: 'x' } });
const echoes = [];
for (let i = 0; i < ROUNDS; i++) {
  const began = performance.now();
  await echoOnce({ type: 'call', callId: i, method: 'capability.run', args: { input: 'hello' }, timeoutMs: 5000 });
  echoes.push(performance.now() - began);
}
channel.port1.close();
channel.port2.close();

// Index rebuild: 200 instances × 5 capabilities.
const capabilities = Array.from({ length: 5 }, (_, i) => ({ id: `c${i}`, kind: 'translation', input: 'text', output: 'text', usageLimits: [{ id: 'd', window: 'day', max: 10 }] }));
const indexManifest = bundle.parseManifest({ id: 'bench.index', name: 'Index', version: '1.0.0', main: 'main.js', capabilities });
if (!indexManifest.ok) throw new Error(indexManifest.error);
const crockford = '0123456789abcdefghjkmnpqrstvwxyz';
const capId = (n) => 'cap-' + Array.from({ length: 26 }, (_, i) => crockford[(n >> ((i % 6) * 5)) & 31]).join('');
const instances = [];
const records = [];
for (let i = 0; i < 200; i++) {
  const instanceId = `extension:community/bench.index#${i}`;
  instances.push({ instanceId, extensionId: 'extension:community/bench.index', name: `Service ${i}`, values: { model: `m${i}` } });
  for (let c = 0; c < 5; c++) {
    const capabilityInstanceId = capId(i * 5 + c + 1);
    records.push({ capabilityInstanceRefKey: bundle.buildCapabilityRefKey('service', instanceId, capabilityInstanceId), capabilityInstanceId, instanceId, capabilityId: `c${c}` });
  }
}
const sources = (rename) => ({
  instances: rename ? instances.map((x) => ({ ...x, name: `${x.name}${rename}` })) : instances,
  capabilities: records,
  manifestOf: () => indexManifest.manifest,
  credentialKeysOf: () => new Set(),
});
const index = new bundle.CapabilityInstanceIndex();
for (let i = 0; i < 5; i++) index.rebuild(sources(`w${i}`));
const rebuilds = [];
for (let i = 0; i < 50; i++) {
  const input = sources(`r${i}`);
  const began = performance.now();
  index.rebuild(input);
  rebuilds.push(performance.now() - began);
}
cleanup();

const cold = median(starts);
const trip = median(trips);
const echo = median(echoes);
const ratio = trip / echo;
const rebuild = median(rebuilds);
const verdict = (ok) => (ok ? 'ok' : 'OVER GOAL');
console.log(`instance cold start (median of ${starts.length}): ${cold.toFixed(2)} ms  [goal <= 40 ms: ${verdict(cold <= 40)}]`);
console.log(`capability.run echo round trip (median of ${ROUNDS}): ${trip.toFixed(3)} ms  [goal <= 0.5 ms: ${verdict(trip <= 0.5)}]`);
console.log(`bare MessageChannel echo (median of ${ROUNDS}): ${echo.toFixed(3)} ms`);
console.log(`ratio round trip / bare echo: ${ratio.toFixed(2)}x  [goal <= 4x: ${verdict(ratio <= 4)}]`);
console.log(`index rebuild 200 instances x 5 capabilities (median of ${rebuilds.length}): ${rebuild.toFixed(2)} ms  [goal <= 5 ms: ${verdict(rebuild <= 5)}]`);
