// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initDb, resetClientDbStateForTests } from '../database/clientDb';
import { createSqlJsHost, type SqlJsHost } from '../database/testing/sqlJsHost';
import { setTransport } from '../host';
import { historyBusService } from './bus-service';

let host: SqlJsHost;
beforeEach(async () => {
  resetClientDbStateForTests();
  host = await createSqlJsHost();
  setTransport(host.transport);
  await initDb();
  host.sql("INSERT INTO text_sources (id, text, normalized_text) VALUES ('S1', 'Hello', 'hello'), ('S2', 'World', 'world')");
  for (const [id, source, at] of [['r1', 'S1', 100], ['r2', 'S2', 200]] as const) {
    host.sql(
      `INSERT INTO processing_results (id, source_id, target_lang, operation, provider_ref_key, provider_source, result_text, config_hash, created_at, last_accessed_at)
       VALUES ($1, $2, 'de', 'translate', 'p', 'service-capability', $1, $1, $3, $3)`,
      [id, source, at],
    );
  }
});
afterEach(() => setTransport(null));

describe('history commands as they call the service', () => {
  it('takes the argument objects the commands pass', async () => {
    const service = historyBusService();
    expect(((await service.getAggregatedTimeFlow({ page: 1, pageSize: 1, filters: {} })) as { total: number }).total).toBe(2);
    expect(await service.getDateSummary({ filters: { search: 'hello' } })).toHaveLength(1);
    expect(await service.getDateSummary({ search: 'world' })).toHaveLength(1);
    expect(((await service.search({ query: 'wor' })) as Array<{ id: string }>).map((r) => r.id)).toEqual(['r2']);
    expect(((await service.getTranslationTimeFlow(1, 5, {})) as { items: unknown[] }).items).toHaveLength(2);
    expect(await service.getTranslationSummaryById('r1')).toMatchObject({ id: 'r1', sourceText: 'Hello' });
    expect(await service.getAggregatedEntry({ sourceId: 'S1', targetLang: 'de' })).toMatchObject({ sourceId: 'S1' });
    await service.deleteTranslationGroup({ sourceId: 'S1', targetLang: 'de', mode: 'translate' });
    await service.deleteSingleTranslation({ id: 'r2' });
    expect(host.sql('SELECT id FROM processing_results')).toEqual([]);
    expect(host.sql('SELECT id FROM text_sources')).toEqual([{ id: 'S2' }]);
    await service.deleteSourceHistory({ sourceId: 'S2' });
    expect(host.sql('SELECT id FROM text_sources')).toEqual([]);
  });
});

describe('history command arguments', () => {
  it.each([
    ['search', { query: 123 }, 'query must be a string'],
    ['search', { query: 'x', limit: 0 }, 'limit must be greater than 0'],
    ['getAggregatedTimeline', { page: 1, pageSize: -1 }, 'pageSize must be greater than 0'],
    ['getAggregatedTimeline', { page: 0, pageSize: 20 }, 'page must be greater than 0'],
    ['getAggregatedTimeFlow', { page: 1.5 }, 'page must be a whole number'],
    ['getAggregatedTimeFlow', { page: '2' }, 'page must be a whole number'],
    ['getSourceHistoryPage', { filters: { search: 42 } }, 'filters.search must be a string'],
    ['getSourceHistoryPage', { filters: 'hello' }, 'filters must be an object'],
    ['getDateSummary', { filters: { dateFrom: 'yesterday' } }, 'filters.dateFrom must be a number of seconds'],
  ])('%s %j is refused: %s', async (name, args, message) => {
    const service = historyBusService();
    await expect(async () => service[name](args)).rejects.toThrow(message);
  });

  it('serves the page asked for, and absent values as their defaults', async () => {
    const service = historyBusService();
    const second = (await service.getAggregatedTimeline({ page: 2, pageSize: 1 })) as { total: number; items: Array<{ sourceId: string }> };
    expect(second.total).toBe(2);
    expect(second.items.map((i) => i.sourceId)).toEqual(['S1']);
    expect(((await service.getAggregatedTimeline({})) as { items: unknown[] }).items).toHaveLength(2);
    expect(((await service.getTranslationTimeFlow(1, undefined, {})) as { items: unknown[] }).items).toHaveLength(2);
  });
});
