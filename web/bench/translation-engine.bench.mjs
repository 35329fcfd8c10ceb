// Translation engine benchmarks, each against a baseline in the same run.
//  1. Streaming: 10 stub stages each stream 2,000 text deltas without pause
//     through the whole engine (events go to a null transport). Prints deltas
//     in, `translate:result` events out, the share saved (target ≥ 95 %) and
//     the engine's CPU time per delta beside a loop that only drains the same
//     streams (target ≤ 3×).
//  2. Cache: a repeated 5-service request answered from the client database
//     (sql.js with the host's baseline) holding 10,000 other results. Prints
//     the median time from `translate` to `translate:done` (target < 15 ms)
//     beside the median of its five bare `lookupProcessingResult` calls
//     (target ≤ 2×).
// Run: node bench/translation-engine.bench.mjs (from web/).
import { importBenchEntry } from './node-bundle.mjs';

// The interface texts load through Vite's glob import, which Node lacks; the benchmark shows no texts.
const { bundle, cleanup } = await importBenchEntry('translation-engine-entry.ts', [/^sql\.js/], { 'import.meta.glob': '(() => ({}))' });
const { TranslationEngine, ExtensionWorld, capId, refOf } = bundle;

const SOURCES = 10;
const DELTAS = 2000;
const RUNS = 5;

const quiet = () => {};
for (const level of ['debug', 'info', 'log', 'warn']) console[level] = quiet;
const print = (line) => process.stdout.write(`${line}\n`);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const cpuMicros = (since) => {
  const used = process.cpuUsage(since);
  return used.user + used.system;
};

function deltaStream() {
  return (async function* () {
    for (let i = 0; i < DELTAS; i++) yield { type: 'text', text: `w${i} ` };
  })();
}

function engineFor(world, settings, onEvent) {
  return new TranslationEngine({
    index: world.index,
    instances: () => world.instances(),
    runtime: world.runtime(),
    fullInstanceConfig: (instance) => ({ ...(instance.values ?? {}) }),
    resolveDescriptor: () => null,
    instanceConfigHash: (instance, values) => world.configHash(instance, values),
    usage: { get: () => ({}), set: async () => {} },
    workflows: () => ({
      listWorkflowCapabilityProviders: async () => [],
      executeWorkflowCapabilityProvider: async () => ({ type: 'text', value: '' }),
      resolveWorkflowCapabilityConfigHash: async () => null,
    }),
    settings: { get: (key) => settings.get(key), set: async (key, value) => void settings.set(key, value) },
    emitTo: async (target, event, payload) => onEvent(target, event, payload),
    invoke: async () => null,
    bus: { execute: async () => null },
    showWindow: async () => null,
    isOnline: () => true,
  });
}

function servicesOf(count, capability) {
  return Array.from({ length: count }, (_, i) => ({
    instanceId: `bench${i}#1`,
    name: `bench${i}`,
    values: { model: `m${i}` },
    capabilities: [{ capabilityInstanceId: capId(`bench${i}`), ...capability }],
  }));
}

const defaultSetOf = (services) => ({
  capability: 'translation',
  strategy: 'parallel',
  members: services.map((s) => ({ capabilityInstanceRefKey: refOf(s, s.capabilities[0]), enabled: true })),
});

// ---- 1. streaming ----
{
  const services = servicesOf(SOURCES, { historyRetention: 'none', behavior: deltaStream });
  const world = new ExtensionWorld(services);
  const settings = new Map([['translation.defaultSet', defaultSetOf(services)]]);
  let results = 0;
  const engine = engineFor(world, settings, (target, event) => {
    if (target === 'translation' && event === 'translate:result') results += 1;
  });
  const engineCpu = [];
  const drainCpu = [];
  const resultCounts = [];
  for (let run = 0; run < RUNS; run++) {
    results = 0;
    let since = process.cpuUsage();
    await engine.translate({ text: 'bench', sourceLang: 'en', targetLang: 'de', correlationId: `stream-${run}`, skipShowTranslationWindow: true });
    engineCpu.push(cpuMicros(since));
    resultCounts.push(results);
    since = process.cpuUsage();
    await Promise.all(
      services.map(async () => {
        let text = '';
        for await (const item of deltaStream()) text += item.text;
        return text;
      }),
    );
    drainCpu.push(cpuMicros(since));
  }
  const deltasIn = SOURCES * DELTAS;
  const out = median(resultCounts);
  const savedPct = ((deltasIn - out) / deltasIn) * 100;
  const enginePerDelta = median(engineCpu) / deltasIn;
  const drainPerDelta = median(drainCpu) / deltasIn;
  const ratio = enginePerDelta / drainPerDelta;
  print(
    `[bench.stream] sources=${SOURCES} deltasIn=${deltasIn} resultEventsOut=${out} savedPct=${savedPct.toFixed(2)} ` +
      `engineCpuPerDeltaUs=${enginePerDelta.toFixed(3)} drainCpuPerDeltaUs=${drainPerDelta.toFixed(3)} ratio=${ratio.toFixed(2)} ` +
      `goal=savedPct>=95,ratio<=3 ${savedPct >= 95 && ratio <= 3 ? 'PASS' : 'MISS'}`,
  );
}

// ---- 2. cache ----
{
  bundle.resetClientDbStateForTests();
  const host = await bundle.createSqlJsHost();
  bundle.setTransport(host.transport);
  await bundle.initDb();
  const services = servicesOf(5, { behavior: () => [{ type: 'text', text: 'cached answer' }] });
  const world = new ExtensionWorld(services);
  const settings = new Map([['translation.defaultSet', defaultSetOf(services)]]);
  let doneAt = 0;
  const engine = engineFor(world, settings, (target, event) => {
    if (target === 'translation' && event === 'translate:done') doneAt = performance.now();
  });
  const request = (n) => ({ text: 'A sentence worth caching', sourceLang: 'en', targetLang: 'de', correlationId: `cache-${n}`, skipShowTranslationWindow: true });
  await engine.translate(request(0));
  for (let i = 0; i < 200 && host.sql('SELECT COUNT(*) AS n FROM processing_results')[0].n < 5; i++) await new Promise((r) => setTimeout(r, 10));

  // 10,000 other results, spread over 2,000 texts and the same five services.
  const db = host.clientDb();
  db.run('BEGIN');
  const template = host.sql('SELECT * FROM processing_results LIMIT 1')[0];
  const columns = Object.keys(template);
  const insertSource = db.prepare('INSERT INTO text_sources (id, text, normalized_text, first_seen_at) VALUES (?, ?, ?, 0)');
  const insertResult = db.prepare(`INSERT INTO processing_results (${columns.join(', ')}) VALUES (${columns.map(() => '?').join(', ')})`);
  const refs = services.map((s) => refOf(s, s.capabilities[0]));
  for (let t = 0; t < 2000; t++) {
    const sourceId = `BENCHSOURCE${String(t).padStart(15, '0')}`;
    insertSource.run([sourceId, `text ${t}`, `text ${t}`]);
    for (let k = 0; k < 5; k++) {
      const row = { ...template, id: `BENCHRESULT${String(t * 5 + k).padStart(15, '0')}`, source_id: sourceId, capability_instance_ref_key: refs[k] };
      insertResult.run(columns.map((c) => row[c]));
    }
  }
  insertSource.free();
  insertResult.free();
  db.run('COMMIT');

  const rows = host.sql('SELECT * FROM processing_results WHERE source_id = $1', [template.source_id]);
  const keys = rows.map((row) => ({
    sourceId: row.source_id,
    sourceLang: 'en',
    targetLang: 'de',
    providerRefKey: row.provider_ref_key,
    capabilityInstanceRefKey: row.capability_instance_ref_key,
    operation: 'translate',
    contextSourceId: null,
    configHash: row.config_hash,
  }));
  const engineMs = [];
  const bareMs = [];
  let hits = 0;
  for (let n = 1; n <= 30; n++) {
    const started = performance.now();
    await engine.translate(request(n));
    engineMs.push(doneAt - started);
    hits = engine.getStreamSnapshot(`cache-${n}`)?.cacheHitIds.length ?? 0;
    await new Promise((r) => setTimeout(r, 0));
    const bareStart = performance.now();
    for (const key of keys) await bundle.lookupProcessingResult(key);
    bareMs.push(performance.now() - bareStart);
  }
  const total = host.sql('SELECT COUNT(*) AS n FROM processing_results')[0].n;
  const engineMedian = median(engineMs);
  const bareMedian = median(bareMs);
  const ratio = engineMedian / bareMedian;
  print(
    `[bench.cache] storedResults=${total} services=5 cacheHits=${hits} translateToDoneMedianMs=${engineMedian.toFixed(2)} ` +
      `fiveLookupsMedianMs=${bareMedian.toFixed(2)} ratio=${ratio.toFixed(2)} goal=median<15ms,ratio<=2 ${engineMedian < 15 && ratio <= 2 ? 'PASS' : 'MISS'}`,
  );
  bundle.setTransport(null);
}

cleanup();
