// Benchmark: `translate.panel.translateText` run in the main window until the
// panel's store holds the first card's text, with both stub services answering
// at once; 50 runs, median and slowest (target: median ≤ 120 ms). Timed in the
// main window around the bus calls, so the figures include one cross-window
// round trip per poll. The LibreTranslate stub echoes the text, so a card
// still holding the previous run's answer is not taken for the first card.
// Run: bash tests/e2e/run_e2e.sh ../../bench/panel_first_card.mjs   (env as for the end-to-end tests)
import { aiRef, bus, libreRef, seedProfile, startStubs, waitForPanelReady } from '../tests/e2e/panel_fixture.mjs';
import { runSession } from '../tests/e2e/webdriver.mjs';

const RUNS = Number(process.env.VELNOR_BENCH_RUNS ?? 50);
const stubs = await startStubs({ libreFailsFirst: false, deltaMs: 0, libreEcho: true });
seedProfile(stubs.address().port);

const timedRun = `
  const [text, done] = [arguments[0], arguments[arguments.length - 1]];
  const started = performance.now();
  window.commandBus.execute('translate.panel.translateText', { text, sourceLang: 'en', targetLang: 'es', openIntent: 'explicitOpen' }).then(async () => {
    for (;;) {
      const state = await window.commandBus.execute('translate.panel.getState');
      // Only this run's answer counts: the store keeps the last run's cards until the new run begins.
      const first = Object.values(state.sources || {}).find((s) => (s.results || []).some((i) => (i.text || i.content || '').includes(text)));
      if (first && state.inputText === text) return done({ ms: performance.now() - started });
      if (performance.now() - started > 10000) return done({ err: 'no card text after 10 s: ' + JSON.stringify(state).slice(0, 600) });
    }
  }, (e) => done({ err: String(e && e.message || e) }));
`;

await runSession(process.env.VELNOR_BIN, async (wd) => {
  try {
    const members = await waitForPanelReady(wd);
    if (members.length !== 2 || !members.includes(aiRef) || !members.includes(libreRef)) throw new Error('the default set holds other services');
    const times = [];
    for (let i = 0; i < RUNS; i++) {
      const answer = await wd.executeAsync(timedRun, [`benchmark text number ${i}`]);
      if (answer.err) throw new Error(answer.err);
      times.push(answer.ms);
      await bus(wd, 'translate.panel.hide');
    }
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    console.log(`panel-first-card runs=${times.length} medianMs=${median.toFixed(1)} (target <= 120) minMs=${times[0].toFixed(1)} maxMs=${times.at(-1).toFixed(1)}`);
  } finally {
    stubs.close();
  }
});
