// End to end: the History tab of the real program under Xvfb with openbox.
// Two history groups are written into velnor.db through the main page's
// `client_sqlite_execute` (one used yesterday, one today); the History tab
// shows the newest first under "Today" and reopens it in the translation
// panel and saves it to the library; deleting it from its detail removes
// its rows from velnor.db, its card from the list and its day from the
// timeline. The library then lists the saved entry with its results, and the
// statistics show their charts.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ipc, panelState } from './panel_fixture.mjs';
import { check, clickByText, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const now = Math.floor(Date.now() / 1000);
const yesterday = now - 86_400 - 60;

async function sql(wd, db, query, values = []) {
  return ipc(wd, 'client_sqlite_execute', { db, query, values });
}
async function select(wd, db, query, values = []) {
  return ipc(wd, 'client_sqlite_select', { db, query, values });
}

function saveScreenshot(name, base64) {
  const path = join(process.env.VELNOR_E2E_ARTIFACTS ?? '.', `history-${name}.png`);
  writeFileSync(path, Buffer.from(base64, 'base64'));
}

const listed = `return [...document.querySelectorAll('.vl-history-list .vl-entry-card__text')].map((e) => e.textContent);`;
const days = `return [...document.querySelectorAll('.vl-history-day')].map((e) => e.textContent);`;
const timeline = `return [...document.querySelectorAll('.vl-timeline__entry')].map((e) => [...e.children].map((c) => c.textContent).join(' '));`;

await runSession(bin, async (wd) => {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
  const db = await wd.waitFor('the client database', () => ipc(wd, 'client_sqlite_load_client_db', {}), 60000);
  await wd.waitFor('the schema', async () => Array.isArray(await select(wd, db, 'SELECT id FROM text_sources LIMIT 1')), 60000);

  const group = async (sourceId, text, at, translation) => {
    await sql(wd, db, 'INSERT INTO text_sources (id, text, normalized_text, first_seen_at) VALUES ($1, $2, $2, $3)', [sourceId, text, at]);
    await sql(
      wd,
      db,
      `INSERT INTO processing_results (id, source_id, source_lang, target_lang, operation, provider_ref_key, provider_source,
         capability_instance_ref_key, capability_qualified_display_name, result_items_json, result_text, config_hash, outcome, created_at, last_accessed_at)
       VALUES ($1, $2, 'en', 'de', 'translate', 'e2e-provider', 'service-capability', 'capability-ref:v1:service:e2e:cap-1', 'E2E Service',
         $3, $4, 'h', 'success', $5, $5)`,
      [`R-${sourceId}`, sourceId, JSON.stringify([{ type: 'text', text: translation }]), translation, at],
    );
    await sql(
      wd,
      db,
      `INSERT INTO runtime_runs (id, correlation_id, source_id, processing_result_id, operation, execution_path, state, outcome, started_at_ms, ended_at_ms,
         capability_instance_ref_key, capability_qualified_display_name)
       VALUES ($1, 'e2e', $2, $3, 'translate', 'runtime', 'settled', 'success', $4, $4, 'capability-ref:v1:service:e2e:cap-1', 'E2E Service')`,
      [`U-${sourceId}`, sourceId, `R-${sourceId}`, at * 1000],
    );
  };
  await group('E2E-OLD', 'Older history text', yesterday, 'Älterer Text');
  await group('E2E-NEW', 'Newest history text', now, 'Neuester Text');

  await wd.clickElement(await wd.waitFor('the translation section', () => wd.findElement('[data-section="translation"]'), 30000));
  await wd.waitFor('the History tab', () => wd.execute(clickByText, ['[role="tab"]', 'History']), 30000);
  const first = await wd.waitFor('the two groups listed', async () => {
    const texts = await wd.execute(listed);
    return texts.length === 2 ? texts : null;
  }, 60000);
  check('the newest group comes first', first[0] === 'Newest history text', JSON.stringify(first));
  const dayHeads = await wd.execute(days);
  check('it stands under "Today"', dayHeads[0] === 'Today', JSON.stringify(dayHeads));
  const before = await wd.waitFor('the timeline with today', async () => {
    const entries = await wd.execute(timeline);
    return entries.some((e) => e.startsWith('Today')) ? entries : null;
  }, 30000);
  check('the timeline counts today and yesterday', before.includes('Today 1') && before.includes('Yesterday 1'), JSON.stringify(before));
  await wd.waitFor('the detail of the newest group', () => wd.execute(`return !!document.querySelector('.vl-history-detail [aria-label="E2E Service"]');`), 30000);
  saveScreenshot('listed', await wd.screenshot());

  // Reopening puts the text, its languages and the stored result into the translation panel.
  await wd.waitFor('the open-in-panel button', () => wd.execute(`const b = document.querySelector('.vl-history-detail button[aria-label="Open in Translation Panel"]'); if (!b) return false; b.click(); return true;`), 30000);
  const reopened = await wd.waitFor('the panel showing the reopened text', async () => {
    const state = await panelState(wd).catch(() => null);
    return state?.inputText === 'Newest history text' ? state : null;
  }, 60000);
  const card = Object.values(reopened.sources ?? {})[0];
  check('the panel holds the stored result with its languages', reopened.targetLang === 'de' && JSON.stringify(card?.resultItems ?? card).includes('Neuester Text'), JSON.stringify(reopened).slice(0, 400));

  // Saving to the library from the detail.
  await wd.waitFor('the star of the detail', () => wd.execute(`const b = document.querySelector('.vl-history-detail button[aria-label="Save to Library"]'); if (!b || b.disabled) return false; b.click(); return true;`), 30000);
  await wd.waitFor('the entry saved', () => wd.execute(`return !!document.querySelector('.vl-history-detail button[aria-label="Remove from Library"]');`), 30000);

  await wd.waitFor('the delete button of the detail', () => wd.execute(`const b = document.querySelector('.vl-history-detail button[aria-label="Delete"]'); if (!b) return false; b.click(); return true;`), 30000);
  await wd.waitFor('the confirmation', () => wd.execute(clickByText, ['.vl-popover button', 'Delete']), 30000);

  const after = await wd.waitFor('the list without the deleted group', async () => {
    const texts = await wd.execute(listed);
    return texts.length === 1 ? texts : null;
  }, 60000);
  check('only the older group is left in the list', after[0] === 'Older history text', JSON.stringify(after));
  const rows = await select(wd, db, "SELECT id FROM processing_results WHERE source_id = 'E2E-NEW' UNION ALL SELECT id FROM text_sources WHERE id = 'E2E-NEW'");
  check('its rows are gone from velnor.db', rows.length === 0, JSON.stringify(rows));
  const left = await wd.waitFor('the timeline without today', async () => {
    const entries = await wd.execute(timeline);
    return entries.length > 0 && !entries.some((e) => e.startsWith('Today')) ? entries : null;
  }, 30000);
  check('the timeline no longer lists today', left.includes('Yesterday 1'), JSON.stringify(left));
  saveScreenshot('deleted', await wd.screenshot());

  // The library and statistics sections load their pages on first display.
  const pageText = (section) => wd.execute(`return document.querySelector('[data-section-page="${section}"]')?.innerText ?? document.body.innerText;`);
  await wd.clickElement(await wd.findElement('[data-section="library"]'));
  await wd.waitFor('the saved entry in the library', async () => (await wd.execute(`return [...document.querySelectorAll('.vl-library-list .vl-entry-card__text')].map((e) => e.textContent).join('|');`)) === 'Newest history text', 30000);
  check('the library counts one entry', (await pageText('library')).includes('1 entry'));
  const saved = await select(wd, db, 'SELECT text, added_by, snapshot FROM library_entries');
  check('the entry keeps the stored result as its snapshot', saved.length === 1 && saved[0].added_by === 'manual' && String(saved[0].snapshot).includes('Neuester Text'), JSON.stringify(saved));
  await wd.waitFor('its detail', async () => {
    await wd.execute(`document.querySelector('.vl-library-list .vl-entry-card')?.click();`);
    return wd.execute(`return !!document.querySelector('.vl-library-detail [aria-label="E2E Service"]');`);
  }, 30000);
  saveScreenshot('library', await wd.screenshot());
  await wd.clickElement(await wd.findElement('[data-section="statistics"]'));
  // The deleted group's run stays counted (its result link emptied); both runs lie in the last 7 days.
  await wd.waitFor('the statistics charts', () => wd.execute(`return document.querySelectorAll('.vl-stats-chart svg').length >= 5;`), 30000);
  const translations = await wd.execute(`return document.querySelector('[aria-label="Translations"] .vl-stats-summary__value')?.textContent;`);
  check('the statistics count both runs', translations === '2', String(translations));
  saveScreenshot('statistics', await wd.screenshot());
});
console.log('history end to end passed');
