// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initDb, resetClientDbStateForTests } from '../database/clientDb';
import { createSqlJsHost, type SqlJsHost } from '../database/testing/sqlJsHost';
import { setTransport } from '../host';
import { fillDailySeries, fillHourlySeries, getStatistics, WORDS_SQL, type StatisticsWindow } from './statistics';

let host: SqlJsHost;
const base = Date.UTC(2026, 2, 2, 0, 0, 0) / 1000; // a Monday, 00:00 UTC

function fixture() {
  host.sql(`INSERT INTO text_sources (id, text, normalized_text) VALUES
    ('one', 'hello', 'hello'), ('two', ' good  morning ', 'good morning'), ('empty', '', ''), ('gone', 'x', 'x')`);
  const langs: Array<[string, string | null]> = [['de', 'en'], ['fr', null], ['ja', 'en'], ['ko', 'zh'], ['es', 'en'], ['it', null], ['pt', 'en']];
  langs.forEach(([target, src], i) =>
    host.sql(
      `INSERT INTO processing_results (id, source_id, source_lang, target_lang, operation, provider_ref_key, provider_source, config_hash)
       VALUES ($1, 'one', $2, $3, 'translate', 'p', 'service-capability', $1)`,
      [`res-${i}`, src, target],
    ),
  );
  let n = 0;
  const runAt = (seconds: number, o: { source?: string | null; result?: string | null; state?: string; cap?: [string, string] | null } = {}) => {
    n += 1;
    const settled = (o.state ?? 'settled') === 'settled';
    host.sql(
      `INSERT INTO runtime_runs (id, correlation_id, source_id, processing_result_id, operation, execution_path, state, outcome, started_at_ms, ended_at_ms,
         capability_instance_ref_key, capability_qualified_display_name)
       VALUES ($1, 'c', $2, $3, 'translate', 'runtime', $4, $5, $6, $7, $8, $9)`,
      [`run-${n}`, o.source === undefined ? 'one' : o.source, o.result ?? null, settled ? 'settled' : 'running', settled ? 'success' : null,
        seconds * 1000 + 999, settled ? seconds * 1000 + 999 : null, o.cap?.[0] ?? null, o.cap?.[1] ?? null],
    );
  };
  // Seven target languages with falling counts in the current week.
  langs.forEach((_, i) => {
    for (let k = 0; k < 7 - i; k++) runAt(base + 86_400 * (k % 3) + 3600 * (i + 1), { result: `res-${i}`, cap: k % 2 ? ['cap:b', 'Beta'] : ['cap:a', 'Alpha'] });
  });
  runAt(base + 5, { source: 'two' });
  runAt(base + 6, { source: 'empty' });
  runAt(base + 7, { source: null });
  runAt(base + 8, { state: 'running' });
  // The week before, and the edges of the window.
  runAt(base - 86_400 * 3, { source: 'two' });
  runAt(base - 1, { source: 'one' });
  runAt(base + 7 * 86_400 - 1, { source: 'one' });
}

const week: StatisticsWindow = { from: base, to: base + 7 * 86_400 - 1, compareFrom: base - 7 * 86_400, compareTo: base - 1, hourly: false };

/** The thirteen statements as first written: a run's start second taken by division. */
function literal(w: StatisticsWindow) {
  const counted = (a: number, b: number) => `r.state = 'settled' AND CAST(r.started_at_ms / 1000 AS INTEGER) BETWEEN ${a} AND ${b}`;
  const label = `DATE(r.started_at_ms / 1000, 'unixepoch', 'localtime')`;
  const one = (sql: string) => host.sql(sql)[0]?.v ?? 0;
  const words = (a: number, b: number) => `SELECT COALESCE(SUM(${WORDS_SQL}), 0) AS v FROM runtime_runs r JOIN text_sources s ON s.id = r.source_id WHERE ${counted(a, b)}`;
  const chars = (a: number, b: number) => `SELECT COALESCE(SUM(LENGTH(s.text)), 0) AS v FROM runtime_runs r JOIN text_sources s ON s.id = r.source_id WHERE ${counted(a, b)}`;
  return {
    totalCount: one(`SELECT COUNT(*) AS v FROM runtime_runs r WHERE ${counted(w.from, w.to)}`),
    compareCount: one(`SELECT COUNT(*) AS v FROM runtime_runs r WHERE ${counted(w.compareFrom, w.compareTo)}`),
    totalWords: one(words(w.from, w.to)),
    compareWords: one(words(w.compareFrom, w.compareTo)),
    totalChars: one(chars(w.from, w.to)),
    compareChars: one(chars(w.compareFrom, w.compareTo)),
    trend: host.sql(`SELECT ${label} AS label, COUNT(*) AS count FROM runtime_runs r WHERE ${counted(w.from, w.to)} GROUP BY label ORDER BY label`),
    target: host.sql(
      `SELECT p.target_lang AS lang, COUNT(*) AS count FROM runtime_runs r JOIN processing_results p ON p.id = r.processing_result_id
       WHERE ${counted(w.from, w.to)} GROUP BY p.target_lang ORDER BY count DESC, lang ASC`,
    ),
    source: host.sql(
      `SELECT COALESCE(p.source_lang, 'auto') AS lang, COUNT(*) AS count FROM runtime_runs r JOIN processing_results p ON p.id = r.processing_result_id
       WHERE ${counted(w.from, w.to)} GROUP BY COALESCE(p.source_lang, 'auto') ORDER BY count DESC, lang ASC`,
    ),
    hours: host.sql(
      `SELECT CAST(strftime('%H', r.started_at_ms / 1000, 'unixepoch', 'localtime') AS INTEGER) AS hour, COUNT(*) AS count
       FROM runtime_runs r WHERE ${counted(w.from, w.to)} GROUP BY hour ORDER BY hour`,
    ),
  };
}

beforeEach(async () => {
  vi.stubEnv('TZ', 'UTC');
  resetClientDbStateForTests();
  host = await createSqlJsHost();
  setTransport(host.transport);
  await initDb();
});
afterEach(() => {
  setTransport(null);
  vi.unstubAllEnvs();
});

describe('statistics', () => {
  it('answers what the literal statements answer', async () => {
    fixture();
    const stats = await getStatistics(week);
    const expected = literal(week);
    expect(stats).toMatchObject({
      totalCount: expected.totalCount,
      compareCount: expected.compareCount,
      totalWords: expected.totalWords,
      compareWords: expected.compareWords,
      totalChars: expected.totalChars,
      compareChars: expected.compareChars,
      targetLangDistribution: expected.target,
      sourceLangDistribution: expected.source,
    });
    expect(stats.dailyCountTrend.filter((b) => b.count > 0)).toEqual(expected.trend);
    expect(stats.hourlyActivity.filter((h) => h.count > 0)).toEqual(expected.hours);
  });

  it('counts words by spaces, leaves out runs still running, and keeps runs without a source out of the sums', async () => {
    fixture();
    const stats = await getStatistics(week);
    // 28 runs of "hello", the end-of-window run, " good  morning " (3), "" (1), one without a source.
    expect(stats.totalCount).toBe(28 + 4);
    expect(stats.totalWords).toBe(29 + 3 + 1);
    expect(stats.totalChars).toBe(29 * 5 + 15);
    expect(stats.compareCount).toBe(2);
    expect(stats.targetLangDistribution.map((d) => d.lang)).toEqual(['de', 'fr', 'ja', 'ko', 'es', 'it', 'pt']);
    expect(stats.sourceLangDistribution).toEqual([
      { lang: 'en', count: 7 + 5 + 3 + 1 },
      { lang: 'auto', count: 6 + 2 },
      { lang: 'zh', count: 4 },
    ]);
  });

  it('fills every day of the window and gives each capability a series', async () => {
    fixture();
    const stats = await getStatistics(week);
    expect(stats.granularity).toBe('day');
    expect(stats.dailyCountTrend.map((b) => b.label)).toEqual(['2026-03-02', '2026-03-03', '2026-03-04', '2026-03-05', '2026-03-06', '2026-03-07', '2026-03-08']);
    expect(stats.dailyWordsTrend[6]).toEqual({ label: '2026-03-08', words: 1 });
    expect(stats.dailyCharsTrend[4]).toEqual({ label: '2026-03-06', chars: 0 });
    expect(stats.capabilitySeries).toEqual([
      { capabilityInstanceRefKey: 'cap:a', displayName: 'Alpha' },
      { capabilityInstanceRefKey: 'cap:b', displayName: 'Beta' },
    ]);
    expect(stats.capabilityUsageTrend[0]).toMatchObject({ label: '2026-03-02', 'cap:a': 8, 'cap:b': 4 });
    expect(stats.capabilityUsageTrend[5]).toEqual({ label: '2026-03-07', 'cap:a': 0, 'cap:b': 0 });
    expect(stats.hourlyActivity).toHaveLength(24);
  });

  it('gives 25 hour buckets for a window of 24 hours, labelled by the hour', async () => {
    fixture();
    const from = base + 1800;
    const stats = await getStatistics({ from, to: from + 86_400, compareFrom: from - 86_400, compareTo: from - 1, hourly: true });
    expect(stats.granularity).toBe('hour');
    expect(stats.dailyCountTrend).toHaveLength(25);
    expect(stats.dailyCountTrend[0].label).toBe('0:00');
    expect(stats.dailyCountTrend[24].label).toBe('0:00');
    expect(stats.dailyCountTrend[1]).toEqual({ label: '1:00', count: 3 });
  });
});

describe('bucket series across a change of clocks', () => {
  it('steps local days and hours in Berlin over the spring change', () => {
    vi.stubEnv('TZ', 'Europe/Berlin');
    const from = new Date(2026, 2, 28, 12).getTime() / 1000;
    const to = new Date(2026, 2, 30, 12).getTime() / 1000;
    expect(fillDailySeries([{ label: '2026-03-29', count: 4 }], from, to, { count: 0 })).toEqual([
      { label: '2026-03-28', count: 0 },
      { label: '2026-03-29', count: 4 },
      { label: '2026-03-30', count: 0 },
    ]);
    const night = new Date(2026, 2, 29, 0).getTime() / 1000;
    const hours = fillHourlySeries([{ label: '2026-03-29 03', count: 2 }], night, night + 4 * 3600, { count: 0 });
    // 02:00 does not exist that night.
    expect(hours).toEqual([
      { label: '0:00', count: 0 },
      { label: '1:00', count: 0 },
      { label: '3:00', count: 2 },
      { label: '4:00', count: 0 },
      { label: '5:00', count: 0 },
    ]);
  });
});
