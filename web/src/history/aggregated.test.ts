// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetClientDbStateForTests, initDb } from '../database/clientDb';
import { createSqlJsHost, type SqlJsHost } from '../database/testing/sqlJsHost';
import { setTransport } from '../host';
import { getAggregatedEntryById, getAggregatedTimeline } from './aggregated';

let host: SqlJsHost;

function result(id: string, source: string, target: string, cap: string, at: number, text: string, extra = '') {
  host.sql(
    `INSERT INTO processing_results (id, source_id, target_lang, operation, provider_ref_key, provider_source, capability_instance_ref_key,
       capability_qualified_display_name, result_items_json, result_text, outcome, config_hash, created_at, last_accessed_at${extra ? ', provider_label' : ''})
     VALUES ('${id}', '${source}', '${target}', 'translate', 'prov:${cap}', 'service-capability', '${cap}', 'Service ${cap}',
       '[{"type":"text","text":"${text}"}]', '${text}', 'success', '${id}', ${at}, ${at}${extra ? `, '${extra}'` : ''})`,
  );
}

beforeEach(async () => {
  resetClientDbStateForTests();
  host = await createSqlJsHost();
  setTransport(host.transport);
  await initDb();
  host.sql("INSERT INTO text_sources (id, text, normalized_text) VALUES ('S1', 'Hello', 'hello'), ('S2', '50% off_now', '50% off_now')");
  result('r1', 'S1', 'de', 'a', 100, 'Hallo alt');
  result('r2', 'S1', 'de', 'a', 200, 'Hallo');
  result('r3', 'S1', 'de', 'b', 150, 'Servus');
  result('r4', 'S2', 'de', 'a', 300, 'Rabatt');
  result('r5', 'S1', 'fr', 'a', 50, 'Bonjour');
});
afterEach(() => setTransport(null));

describe('aggregated history', () => {
  it('lists groups newest first, each with the newest result of every service', async () => {
    const page = await getAggregatedTimeline(1, 50);
    expect(page.total).toBe(3);
    expect(page.items.map((e) => `${e.sourceId}|${e.targetLang}`)).toEqual(['S2|de', 'S1|de', 'S1|fr']);
    const hello = page.items[1];
    expect(hello).toMatchObject({ sourceText: 'Hello', lastActivityAt: 200 });
    expect(hello.services.map((s) => [s.translationId, s.capabilityDisplayLabel])).toEqual([['r2', 'Service a'], ['r3', 'Service b']]);
    expect(hello.services[0].resultItems).toEqual([{ type: 'text', text: 'Hallo' }]);
  });

  it('pages and matches a search literally, also through the result text', async () => {
    expect((await getAggregatedTimeline(3, 1)).items.map((e) => e.sourceId)).toEqual(['S1']);
    expect((await getAggregatedTimeline(9, 10)).items).toEqual([]);
    expect((await getAggregatedTimeline(1, 10, { search: '50%' })).items.map((e) => e.sourceId)).toEqual(['S2']);
    expect((await getAggregatedTimeline(1, 10, { search: '0_' })).total).toBe(0);
    const bySearch = await getAggregatedTimeline(1, 10, { search: 'servus' });
    expect(bySearch.items[0].services).toHaveLength(2);
  });

  it('reads one entry by source and target language, or null', async () => {
    expect((await getAggregatedEntryById('S1', 'fr'))?.services.map((s) => s.resultText)).toEqual(['Bonjour']);
    expect(await getAggregatedEntryById('S1', 'ja')).toBeNull();
  });
});
