// Benchmark: how responsive the translation panel stays while ten services
// stream into it (nine AI services streaming markdown for about three seconds
// and LibreTranslate). `translate.panel.translateText` runs in the main window;
// during the run the main window asks the panel page for its state every
// 250 ms and records how late each answer is against the median answer of
// the idle panel, measured first in the same run. A first run, not measured,
// starts the services' extensions. Prints the lateness summary
// in the fields of the panel's own "[translation-webview-lag]" report
// (target: maxLagMs < 100), and that report itself when the program's log has it.
// Run: bash tests/e2e/run_e2e.sh ../../bench/panel_stream_lag.mjs   (env as for the end-to-end tests)
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bus, extraAiRefs, seedProfile, startStubs, waitForPanelReady } from '../tests/e2e/panel_fixture.mjs';
import { runSession } from '../tests/e2e/webdriver.mjs';

const EXTRA_AI = Number(process.env.VELNOR_BENCH_EXTRA_AI ?? 8);
const SAMPLE_MS = 250;
const parts = Array.from({ length: 40 }, (_, i) => (i % 8 === 7 ? `Paragraph ${i} ends here.\n\n` : `word${i} **strong** and \`code\` `));
const stubs = await startStubs({ libreFailsFirst: false, deltaMs: 75, aiParts: parts });
seedProfile(stubs.address().port, { extraAi: EXTRA_AI });

// One round trip to the panel page, timed in the main window.
const roundTrip = `
  const done = arguments[arguments.length - 1];
  const started = performance.now();
  window.commandBus.execute('translate.panel.getState').then(
    (state) => done({ ms: performance.now() - started, translating: state.isTranslating, sources: state.sources }),
    (e) => done({ err: String(e && e.message || e) }));
`;
const sorted = (list) => [...list].sort((a, b) => a - b);
const p95 = (list) => sorted(list)[Math.ceil(0.95 * list.length) - 1];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function pageReport() {
  const logs = join(process.env.LOCALAPPDATA, 'Velnor', 'logs');
  try {
    const lines = readdirSync(logs).flatMap((name) => readFileSync(join(logs, name), 'utf8').split('\n'));
    return lines.filter((line) => line.includes('[translation-webview-lag]')).at(-1) ?? null;
  } catch {
    return null;
  }
}

await runSession(process.env.VELNOR_BIN, async (wd) => {
  try {
    const members = await waitForPanelReady(wd, extraAiRefs(EXTRA_AI));
    if (members.length !== 2 + EXTRA_AI) throw new Error(`the default set holds ${members.length} services`);
    await bus(wd, 'translate.panel.show');
    const idle = [];
    for (let i = 0; i < 20; i++) {
      const answer = await wd.executeAsync(roundTrip, []);
      if (answer.err) throw new Error(answer.err);
      idle.push(answer.ms);
      await sleep(50);
    }
    const idleMedian = sorted(idle)[Math.floor(idle.length / 2)];

    // One run: samples until every service has finished; answers the lags and the run's failures.
    const run = async (text) => {
      const started = Date.now();
      await bus(wd, 'translate.panel.translateText', { text, sourceLang: 'en', targetLang: 'es', openIntent: 'explicitOpen' });
      const lags = [];
      let states = [];
      let translating = true;
      while ((translating || states.length < members.length || states.some((s) => s.status === 'loading')) && Date.now() - started < 90000) {
        const due = Date.now() + SAMPLE_MS;
        const answer = await wd.executeAsync(roundTrip, []);
        if (answer.err) throw new Error(answer.err);
        lags.push(Math.max(0, Math.round(answer.ms - idleMedian)));
        states = Object.values(answer.sources ?? {});
        translating = answer.translating;
        await sleep(Math.max(0, due - Date.now()));
      }
      if (translating) throw new Error('the services did not finish within 90 s');
      const unfinished = states.length < members.length || states.some((s) => s.status === 'loading');
      if (unfinished) console.log(`the run ended with ${states.length} of ${members.length} cards, statuses ${JSON.stringify(states.map((s) => s.status))}`);
      return { lags, windowMs: Date.now() - started, failures: states.filter((s) => s.status === 'error').map((s) => s.failure?.message) };
    };
    const first = await run('benchmark warm-up text');
    console.log(`warm-up run: windowMs=${first.windowMs} maxLagMs=${Math.max(...first.lags)} failures=${JSON.stringify(first.failures)}`);
    const { lags, windowMs, failures } = await run('benchmark text');
    if (failures.length) console.log(`failures: ${JSON.stringify(failures)}`);
    console.log(
      `panel-stream-lag services=${members.length} windowMs=${windowMs} sampleIntervalMs=${SAMPLE_MS} sampleCount=${lags.length} maxLagMs=${Math.max(...lags)} (target < 100) p95LagMs=${p95(lags)} over100Ms=${lags.filter((l) => l >= 100).length} idleRoundTripMedianMs=${idleMedian.toFixed(1)}`,
    );
    await sleep(500);
    console.log(`panel page report: ${pageReport() ?? 'not in the program log'}`);
  } finally {
    stubs.close();
  }
});
