// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initDb, resetClientDbStateForTests } from '../database/clientDb';
import { createSqlJsHost, type SqlJsHost } from '../database/testing/sqlJsHost';
import { setTransport } from '../host';
import {
  clearSourceHistory,
  deleteTranslationGroup,
  getAggregatedEntryById,
  getAggregatedTimeFlow,
  getAggregatedTimeline,
  getDistinctTargetLangs,
  getNewTablesDistinctLangs,
  getSourceHistoryDetail,
  getSourceHistoryPage,
  getTranslationDateSummary,
  getTranslationSummaryById,
  getTranslationTimeFlow,
  getTranslationTodayCount,
  literalGroupPageSql,
} from './service';
import { filterConditions } from './aggregated';

let host: SqlJsHost;

function source(id: string, text: string, firstSeen = 1) {
  host.sql('INSERT INTO text_sources (id, text, normalized_text, first_seen_at) VALUES ($1, $2, $3, $4)', [id, text, text.toLowerCase(), firstSeen]);
}

interface ResultOptions {
  target?: string | null;
  op?: string;
  cap?: string;
  at?: number;
  created?: number;
  text?: string;
  outcome?: 'success' | 'error';
  context?: string | null;
  sourceLang?: string | null;
  providerSource?: string;
}

function result(id: string, sourceId: string, o: ResultOptions = {}) {
  const at = o.at ?? 100;
  host.sql(
    `INSERT INTO processing_results (id, source_id, source_lang, target_lang, context_source_id, operation, provider_ref_key, provider_source,
       capability_instance_ref_key, capability_qualified_display_name, result_items_json, result_text, outcome, config_hash, created_at, last_accessed_at)
     VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $1, $14, $15)`,
    [
      id, sourceId, o.sourceLang ?? null, o.target === undefined ? 'de' : o.target, o.context ?? null, o.op ?? 'translate', `prov:${o.cap ?? 'a'}`,
      o.providerSource ?? 'service-capability', o.cap ?? 'a', `Service ${o.cap ?? 'a'}`,
      JSON.stringify([{ type: 'text', text: o.text ?? id }]), o.text ?? id, o.outcome ?? 'success', o.created ?? at, at,
    ],
  );
}

function run(id: string, resultId: string | null, sourceId: string | null, startedMs: number, latency?: number) {
  host.sql(
    `INSERT INTO runtime_runs (id, correlation_id, source_id, processing_result_id, operation, execution_path, state, outcome, started_at_ms, ended_at_ms)
     VALUES ($1, 'c', $2, $3, 'translate', 'runtime', 'settled', 'success', $4, $4)`,
    [id, sourceId, resultId, startedMs],
  );
  if (latency !== undefined) {
    host.sql(
      `INSERT INTO runtime_metric_facts (id, run_id, key, type, value, source, visibility, recorded_at_ms)
       VALUES ($1, $2, 'latency.total', 'duration', $3, 'host', 'summary', $4)`,
      [`f-${id}`, id, latency, startedMs],
    );
  }
}

beforeEach(async () => {
  resetClientDbStateForTests();
  host = await createSqlJsHost();
  setTransport(host.transport);
  await initDb();
});
afterEach(() => {
  setTransport(null);
  vi.unstubAllEnvs();
});

describe('result groups', () => {
  beforeEach(() => {
    source('S1', 'Hello');
    source('S2', 'World');
    result('a1', 'S1', { cap: 'a', at: 100, text: 'Hallo', created: 50 });
    result('a2', 'S1', { cap: 'b', at: 300, text: 'Servus' });
    result('a3', 'S1', { cap: 'c', at: 200, text: 'Zzz', outcome: 'error' });
    result('l1', 'S1', { op: 'lookup', at: 250 });
    result('b1', 'S2', { at: 280, target: 'fr', text: 'Monde' });
    run('r1', 'a1', 'S1', 100_000);
    run('r2', 'a1', 'S1', 101_000);
    run('r3', 'a2', 'S1', 102_000);
  });

  it('lists groups by their latest use with counts, runs and the greatest successful text', async () => {
    const page = await getAggregatedTimeFlow(1, 30);
    expect(page.total).toBe(3);
    expect(page.items.map((g) => g.id)).toEqual(['S1|de|translate', 'S2|fr|translate', 'S1|de|lookup']);
    expect(page.items[0]).toMatchObject({ capabilityCount: 3, queryCount: 3, createdAt: 50, lastAccessedAt: 300, previewText: 'Servus', sourceText: 'Hello' });
    expect((await getAggregatedTimeFlow(2, 2)).items.map((g) => g.id)).toEqual(['S1|de|lookup']);
    expect((await getAggregatedTimeFlow(5, 2)).items).toEqual([]);
  });

  it('deletes a group and its source once no result names it', async () => {
    await deleteTranslationGroup('S1', 'de', 'translate');
    expect(host.sql("SELECT id FROM processing_results WHERE source_id = 'S1'")).toEqual([{ id: 'l1' }]);
    await deleteTranslationGroup('S1', 'de', 'lookup');
    expect(host.sql("SELECT id FROM text_sources WHERE id = 'S1'")).toEqual([]);
    expect(host.sql("SELECT processing_result_id FROM runtime_runs WHERE id = 'r1'")).toEqual([{ processing_result_id: null }]);
  });

  it('reads summaries with run counts and the context text, and the source detail split by operation', async () => {
    source('C', 'The context');
    result('ctx', 'S2', { op: 'lookup', context: 'C', at: 400 });
    const summary = await getTranslationSummaryById('ctx');
    expect(summary).toMatchObject({ id: 'ctx', mode: 'lookup', contextSourceId: 'C', contextText: 'The context', queryCount: 0, status: 'done' });
    expect((await getTranslationSummaryById('a1'))?.queryCount).toBe(2);
    expect(await getTranslationSummaryById('nope')).toBeNull();
    const detail = await getSourceHistoryDetail('C');
    expect(detail?.lookups.map((r) => r.id)).toEqual(['ctx']);
    expect(detail?.source).toMatchObject({ translateCount: 0, lookupCount: 1, lastActivityAt: 400 });
    const hello = await getSourceHistoryDetail('S1');
    expect(hello?.translations.map((r) => r.id)).toEqual(['a2', 'a3', 'a1']);
    expect(hello?.translations[1].status).toBe('error');
    expect(await getSourceHistoryDetail('missing')).toBeNull();
  });

  it('pages single results and sources, a source without results placed by its first sighting', async () => {
    source('S3', 'Lonely', 260);
    const flow = await getTranslationTimeFlow(1, 2, { targetLang: 'de' });
    expect(flow.total).toBe(4);
    expect(flow.items.map((r) => r.id)).toEqual(['a2', 'l1']);
    const sources = await getSourceHistoryPage(1, 10);
    expect(sources.items.map((s) => [s.sourceId, s.translateCount, s.lookupCount, s.lastActivityAt])).toEqual([
      ['S1', 3, 1, 300],
      ['S2', 1, 0, 280],
      ['S3', 0, 0, 0],
    ]);
    expect((await getSourceHistoryPage(1, 10, { search: 'monde' })).items.map((s) => s.sourceId)).toEqual(['S2']);
    expect((await getSourceHistoryPage(1, 10, { dateFrom: 290 })).total).toBe(1);
  });

  it('fails the whole list on an unknown provider source', async () => {
    host.sql("PRAGMA ignore_check_constraints = ON");
    result('bad', 'S2', { providerSource: 'weird', at: 500 });
    await expect(getAggregatedTimeline(1, 10)).rejects.toThrow('processing-history: unknown provider_source "weird"');
  });

  it('answers the languages, a null target first', async () => {
    result('n1', 'S2', { target: null, sourceLang: 'en' });
    expect(await getDistinctTargetLangs()).toEqual([null, 'de', 'fr']);
    expect(await getNewTablesDistinctLangs()).toEqual({ sourceLangs: ['en'], targetLangs: [null, 'de', 'fr'] });
  });
});

describe('a group without a target language', () => {
  beforeEach(() => {
    source('S1', 'Hello');
    result('n1', 'S1', { target: null, cap: 'a', at: 200 });
    result('n2', 'S1', { target: null, cap: 'b', at: 100 });
    result('d1', 'S1', { target: 'de', at: 50 });
  });

  it('is listed with its services, read by its entry and deleted', async () => {
    const page = await getAggregatedTimeline(1, 10);
    expect(page.total).toBe(2);
    expect(page.items.map((e) => [e.targetLang, e.services.map((s) => s.translationId)])).toEqual([
      [null, ['n1', 'n2']],
      ['de', ['d1']],
    ]);
    expect((await getAggregatedEntryById('S1', null))?.services.map((s) => s.translationId)).toEqual(['n1', 'n2']);
    await deleteTranslationGroup('S1', null, 'translate');
    expect(host.sql('SELECT id FROM processing_results')).toEqual([{ id: 'd1' }]);
    expect((await getAggregatedTimeFlow(1, 10)).items.map((g) => g.id)).toEqual(['S1|de|translate']);
  });
});

describe('day summary and today count', () => {
  it('counts a group on the day of its latest use, newest day first', async () => {
    vi.stubEnv('TZ', 'UTC');
    const day = (d: number, h = 12) => Date.UTC(2026, 0, d, h) / 1000;
    source('S1', 'Hello');
    source('S2', 'World');
    result('old', 'S1', { cap: 'a', at: day(3) });
    result('new', 'S1', { cap: 'b', at: day(10) });
    result('w', 'S2', { at: day(3, 23) });
    expect(await getTranslationDateSummary()).toEqual([
      { date: '2026-01-10', count: 1 },
      { date: '2026-01-03', count: 1 },
    ]);
    expect(await getTranslationDateSummary({ search: 'world' })).toEqual([{ date: '2026-01-03', count: 1 }]);
  });

  it('counts the groups created since local midnight', async () => {
    const now = Math.floor(Date.now() / 1000);
    source('S1', 'Hello');
    result('t1', 'S1', { cap: 'a', at: now, created: now });
    result('t2', 'S1', { cap: 'b', at: now, created: now });
    result('y', 'S1', { op: 'lookup', at: now, created: now - 3 * 86_400 });
    expect(await getTranslationTodayCount()).toBe(1);
    await clearSourceHistory();
    expect(await getTranslationTodayCount()).toBe(0);
  });
});

describe('the group page walk', () => {
  it('answers what one grouped statement answers, for every page and filter', async () => {
    const texts = ['alpha', 'beta 50%', 'gamma', 'delta', 'epsilon'];
    texts.forEach((text, i) => source(`S${i}`, text));
    let n = 0;
    for (let i = 0; i < 40; i++) {
      const target = [null, 'de', 'fr'][i % 3];
      // Repeated times give ties inside and between groups.
      result(`r${n++}`, `S${i % 5}`, { target, op: i % 4 === 0 ? 'lookup' : 'translate', cap: `c${i % 3}`, at: 1000 + (i % 7) * 10, text: `out ${i}`, outcome: i % 5 ? 'success' : 'error' });
    }
    const order = (items: Array<{ id: string; lastAccessedAt: number }>) => items.map((g) => `${g.lastAccessedAt}:${g.id}`).sort();
    for (const filters of [{}, { search: 'a' }, { search: 'out 1' }, { targetLang: 'de' }, { dateFrom: 1020, dateTo: 1050 }, { search: '50%', sourceLang: undefined }]) {
      const { where, values } = filterConditions(filters);
      const literal = host.sql(literalGroupPageSql(where, values.length), [...values, 100, 0]);
      const page = await getAggregatedTimeFlow(1, 100, filters);
      expect(page.total).toBe(literal.length);
      const literalItems = literal.map((row) => ({ id: `${row.source_id}|${row.target_lang ?? 'null'}|${row.operation}`, lastAccessedAt: row.last_accessed_at as number }));
      expect(order(page.items)).toEqual(order(literalItems));
      expect(page.items.map((g) => g.lastAccessedAt)).toEqual([...page.items.map((g) => g.lastAccessedAt)].sort((a, b) => b - a));
      const byId = new Map(literal.map((row) => [`${row.source_id}|${row.target_lang ?? 'null'}|${row.operation}`, row]));
      for (const item of page.items) {
        const row = byId.get(item.id)!;
        expect([item.capabilityCount, item.queryCount, item.createdAt, item.previewText, item.sourceText]).toEqual([row.capability_count, row.query_count, row.created_at, row.preview_text, row.source_text]);
      }
      // Pages of 4 walk the same groups without repeats.
      const paged: string[] = [];
      for (let p = 1; p <= Math.ceil(literal.length / 4) + 1; p++) paged.push(...(await getAggregatedTimeFlow(p, 4, filters)).items.map((g) => g.id));
      expect(new Set(paged).size).toBe(literal.length);
      expect(paged).toHaveLength(literal.length);
    }
  });
});
