// Benchmark: `translate.panel.translateText` run in the main window until the
// panel has painted the first card's text, with both stub services answering
// at once; 50 runs, median and slowest (target: median ≤ 120 ms). The panel
// page stamps, on the wall clock, the moment after the first frame that
// painted each card's text (`paintStamps` of `translate.panel.getState`); the
// start is taken on the same clock in the main window. Printed beside it, the
// older figure: until a poll of `translate.panel.getState` from the main
// window sees the text in the panel's store (one cross-window round trip per
// poll on top). The LibreTranslate stub echoes the text, so a card still
// holding the previous run's answer is not taken for the first card.
// Run: bash tests/e2e/run_e2e.sh ../../bench/panel_first_card.mjs   (env as for the end-to-end tests)
import { aiRef, bus, libreRef, seedProfile, startStubs, waitForPanelReady } from '../tests/e2e/panel_fixture.mjs';
import { runSession } from '../tests/e2e/webdriver.mjs';
import { writeFileSync } from 'node:fs';

const RUNS = Number(process.env.VELNOR_BENCH_RUNS ?? 50);
const PAUSE_MS = Number(process.env.VELNOR_BENCH_PAUSE_MS ?? 250);
const stubs = await startStubs({ libreFailsFirst: false, deltaMs: 0, libreEcho: true });
seedProfile(stubs.address().port);

const timedRun = `
  const [text, done] = [arguments[0], arguments[arguments.length - 1]];
  const started = performance.now();
  const startedWall = performance.timeOrigin + started;
  let storeMs = null;
  window.commandBus.execute('translate.panel.translateText', { text, sourceLang: 'en', targetLang: 'es', openIntent: 'explicitOpen' }).then(async () => {
    for (;;) {
      const state = await window.commandBus.execute('translate.panel.getState');
      // Only this run's answer counts: the store keeps the last run's cards until the new run begins.
      const first = Object.values(state.sources || {}).find((s) => (s.results || []).some((i) => (i.text || i.content || '').includes(text)));
      if (storeMs === null && first && state.inputText === text) storeMs = performance.now() - started;
      // The stamps are the current run's; only a card showing this run's echoed text counts.
      const painted = (state.paintStamps || []).filter((p) => p.text.includes(text)).map((p) => p.at);
      if (storeMs !== null && painted.length > 0) return done({ ms: storeMs, paintMs: Math.min(...painted) - startedWall, startedWall });
      if (performance.now() - started > 10000) return done({ err: 'no painted card text after 10 s: ' + JSON.stringify(state).slice(0, 600) });
    }
  }, (e) => done({ err: String(e && e.message || e) }));
`;

await runSession(process.env.VELNOR_BIN, async (wd) => {
  try {
    const members = await waitForPanelReady(wd);
    if (members.length !== 2 || !members.includes(aiRef) || !members.includes(libreRef)) throw new Error('the default set holds other services');
    const times = [];
    const paints = [];
    const starts = [];
    for (let i = 0; i < RUNS; i++) {
      const answer = await wd.executeAsync(timedRun, [`benchmark text number ${i}`]);
      if (answer.err) throw new Error(answer.err);
      times.push(answer.ms);
      paints.push(answer.paintMs);
      starts.push(answer.startedWall);
      await bus(wd, 'translate.panel.hide');
      // Untimed: the focus moves that the hide sets off end before the next
      // show, as they do between a user's translations; 0 runs back to back.
      await new Promise((resolve) => setTimeout(resolve, PAUSE_MS));
    }
    const summary = (values) => {
      const sorted = [...values].sort((a, b) => a - b);
      return `medianMs=${sorted[Math.floor(sorted.length / 2)].toFixed(1)} minMs=${sorted[0].toFixed(1)} maxMs=${sorted.at(-1).toFixed(1)}`;
    };
    console.log(`panel-first-card runs=${times.length} painted: ${summary(paints)} (target median <= 120)`);
    console.log(`panel-first-card runs=${times.length} store seen by poll: ${summary(times)}`);
    // Each run's start on the wall clock and its times, to set beside the program's log.
    if (process.env.VELNOR_BENCH_TRACE) writeFileSync(process.env.VELNOR_BENCH_TRACE, JSON.stringify(starts.map((at, i) => ({ at, paintMs: paints[i], pollMs: times[i] }))));
  } finally {
    stubs.close();
  }
});
