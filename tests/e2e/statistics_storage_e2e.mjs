// End to end: a new profile's translations as Statistics and Settings ›
// Storage show them. The profile translates into English with Spanish as the
// alternate target; its translation set runs Apertium on a real APy (started
// for the test when none answers on 127.0.0.1:2737, stopped by its pid) and
// the online services, which fail here (no internet), beside the services it
// lists switched off. Six English texts later: one stored run per service
// that ran, none for a switched-off one; Apertium's results carry the
// language it detected and the Spanish it translated into; the statistics
// count the runs and list Spanish among the targets; the storage tab shows
// the translation history's size and a row per capability.
//
// Env: VELNOR_BIN (the program), VELNOR_SOURCE (the checkout), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ensureApy, stopApy } from './apy.mjs';
import { bus, ipc } from './panel_fixture.mjs';
import { check, clickByText, runSession } from './webdriver.mjs';

const TEXTS = ['The house is red.', 'The dog is big.', 'I drink water.', 'The school is new.', 'The book is good.', 'The car is fast.'];

function saveScreenshot(name, base64) {
  writeFileSync(join(process.env.VELNOR_E2E_ARTIFACTS ?? '.', `statistics-storage-${name}.png`), Buffer.from(base64, 'base64'));
}


const apy = await ensureApy();
try {
  await runSession(process.env.VELNOR_BIN, async (wd) => {
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60_000);
    await wd.waitFor('the seeded translation set with Apertium', async () => {
      const answer = await bus(wd, 'extensionRuntime.debugCapabilityInstances', {}).catch(() => null);
      const apertium = answer?.entries?.find((e) => e.instanceId === 'extension:official/velnor.apertium#default');
      return apertium ? answer : null;
    }, 90_000);
    // The panel builds its services from the routing once its own page is up:
    // a request that reaches it before then runs no service at all.
    await wd.waitFor('the panel page answering', async () => !!(await bus(wd, 'translate.panel.getState').catch(() => null)), 120_000);
    await wd.waitFor('Apertium ready in the translation routing', async () => {
      const routing = await bus(wd, 'capability.debugRouting').catch(() => null);
      const providers = (routing ?? []).find((r) => r.capability === 'translation')?.providers ?? [];
      return providers.some((p) => p.status === 'ready' && JSON.stringify(p).includes('velnor.apertium'));
    }, 120_000);
    const db = await wd.waitFor('the client database', () => ipc(wd, 'client_sqlite_load_client_db', {}), 60_000);
    const select = (query, values = []) => ipc(wd, 'client_sqlite_select', { db, query, values });

    // Each text as the panel translates it, the next once every service of the one before has settled.
    const apertiumRows = `SELECT source_lang, target_lang FROM processing_results WHERE provider_ref_key LIKE '%velnor.apertium%' AND outcome = 'success'`;
    for (const [i, text] of TEXTS.entries()) {
      // Opened as the program's own actions open it: without a window manager the panel may not get the focus.
      await bus(wd, 'translate.panel.translateText', { text, sourceLang: null, targetLang: 'en', openIntent: 'explicitOpen' });
      await wd.waitFor(`Apertium's result of text ${i + 1}`, async () => (await select(apertiumRows)).length === i + 1, 120_000);
      await wd.waitFor(`the request of text ${i + 1} finished`, async () => (await bus(wd, 'translate.panel.getState').catch(() => null))?.isTranslating === false, 120_000);
    }
    const rows = await select('SELECT provider_ref_key, outcome, failure_json, target_lang FROM processing_results');
    const runs = await select(`SELECT id FROM runtime_runs WHERE state = 'settled'`);
    check('no stored run of a switched-off service', !rows.some((r) => String(r.failure_json ?? '').includes('"disabled"')), JSON.stringify(rows.filter((r) => r.outcome === 'error')));
    const services = new Set(rows.map((r) => r.provider_ref_key)).size;
    check('one settled run per service result', runs.length === rows.length && rows.length === services * TEXTS.length, `${runs.length} runs, ${rows.length} results of ${services} services`);
    const apertium = await select(apertiumRows);
    check('Apertium results are stored as English into Spanish', apertium.every((r) => r.source_lang === 'en' && r.target_lang === 'es'), JSON.stringify(apertium));

    const now = Math.floor(Date.now() / 1000);
    const stats = await bus(wd, 'history.getStatistics', { from: now - 7 * 86_400, to: now + 60, compareFrom: now - 14 * 86_400, compareTo: now - 7 * 86_400 - 1, hourly: false });
    check('statistics count each service result once', stats.totalCount === rows.length, JSON.stringify(stats.totalCount));
    check('statistics list Spanish among the targets', stats.targetLangDistribution.some((d) => d.lang === 'es' && d.count === TEXTS.length), JSON.stringify(stats.targetLangDistribution));
    check('statistics list English as the detected source', stats.sourceLangDistribution.some((d) => d.lang === 'en'), JSON.stringify(stats.sourceLangDistribution));

    await wd.clickElement(await wd.waitFor('the statistics section', () => wd.findElement('[data-section="statistics"]'), 30_000));
    await wd.waitFor('the statistics charts', () => wd.execute(`return document.querySelectorAll('.vl-stats-chart svg').length >= 5;`), 60_000);
    const shown = await wd.execute(`return document.querySelector('[aria-label="Translations"] .vl-stats-summary__value')?.textContent;`);
    check('the Translations card shows the count', shown === String(rows.length), String(shown));
    saveScreenshot('statistics', await wd.screenshot());

    await wd.clickElement(await wd.waitFor('the settings section', () => wd.findElement('[data-section="settings"]'), 30_000));
    await wd.waitFor('the Storage tab', () => wd.execute(clickByText, ['[role="tab"]', 'Storage']), 30_000);
    const storage = await wd.waitFor('the translation history in the storage tab', async () => {
      const state = await wd.execute(`
        const summary = document.querySelector('[data-testid="storage-summary"]')?.textContent ?? '';
        const groups = [...document.querySelectorAll('.vl-storage-group')].map((g) => g.textContent);
        return { summary, groups };`);
      return state.groups.some((g) => g.includes('Apertium')) ? state : null;
    }, 60_000);
    check('the summary gives the translation history a size', /Translation history\s*[1-9][\d.]* (B|KB|MB)/.test(storage.summary), storage.summary);
    check('the storage tab has a row for the Apertium capability', storage.groups.some((g) => /Apertium.*[1-9][\d.]* (B|KB)/.test(g)), JSON.stringify(storage.groups));
    saveScreenshot('storage', await wd.screenshot());
  });
} finally {
  await stopApy(apy);
}
console.log('statistics and storage end to end passed');
