// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initDb, resetClientDbStateForTests } from '../database/clientDb';
import { createSqlJsHost, type SqlJsHost } from '../database/testing/sqlJsHost';
import { setTransport } from '../host';
import { capabilityHistoryUsage, clearCapabilityHistory } from './storage-usage';

let host: SqlJsHost;

function source(id: string, text: string) {
  host.sql('INSERT INTO text_sources (id, text, normalized_text, first_seen_at) VALUES ($1, $2, $3, 1)', [id, text, text.toLowerCase()]);
}

function result(id: string, sourceId: string, refKey: string, owner: { type: string; id: string; name: string }, resultText: string) {
  host.sql(
    `INSERT INTO processing_results (id, source_id, target_lang, operation, provider_ref_key, provider_source, capability_instance_ref_key,
       capability_owner_type, capability_owner_id, capability_owner_display_name, capability_instance_id, capability_kind, capability_display_name, result_items_json, result_text)
     VALUES ($1, $2, 'es', 'translate', $3, 'service-capability', $3, $4, $5, $6, 'cap-' || $3, 'translation', 'Translate', $7, $8)`,
    [id, sourceId, refKey, owner.type, owner.id, owner.name, JSON.stringify([{ type: 'text', text: resultText }]), resultText],
  );
}

beforeEach(async () => {
  resetClientDbStateForTests();
  host = await createSqlJsHost();
  setTransport(host.transport);
  await initDb();
  source('S1', 'house');
  source('S2', 'water');
  const apertium = { type: 'service', id: 'apertium#1', name: 'Apertium' };
  result('r1', 'S1', 'ref:apertium', apertium, 'casa');
  result('r2', 'S2', 'ref:apertium', apertium, 'agua');
  result('r3', 'S1', 'ref:ai', { type: 'service', id: 'ai#1', name: 'AI' }, 'la casa');
});
afterEach(() => setTransport(null));

describe('translation history in the storage tab', () => {
  it('counts the stored results and their UTF-8 bytes per capability, with its owner', async () => {
    const usage = await capabilityHistoryUsage();
    const bytes = (text: string) => Buffer.byteLength(text) + Buffer.byteLength(JSON.stringify([{ type: 'text', text }]));
    expect(usage).toEqual([
      {
        ownerKind: 'instance',
        ownerId: 'apertium#1',
        ownerName: 'Apertium',
        capability: 'cap-ref:apertium',
        capabilityLabel: 'Translate',
        capabilityInstanceRefKey: 'ref:apertium',
        configInstanceId: 'apertium#1',
        bytes: bytes('casa') + bytes('agua'),
        entries: 2,
      },
      expect.objectContaining({ ownerId: 'ai#1', capabilityInstanceRefKey: 'ref:ai', bytes: bytes('la casa'), entries: 1 }),
    ]);
  });

  it('clears one capability: its results and the texts nothing else uses go, the rest stays', async () => {
    const [apertium] = await capabilityHistoryUsage();
    await clearCapabilityHistory(apertium);
    expect(host.sql('SELECT id FROM processing_results').map((r) => r.id)).toEqual(['r3']);
    expect(host.sql('SELECT id FROM text_sources').map((r) => r.id)).toEqual(['S1']);
    expect(await capabilityHistoryUsage()).toEqual([expect.objectContaining({ capabilityInstanceRefKey: 'ref:ai' })]);
  });

  it('refuses a row that names no capability', async () => {
    const [apertium] = await capabilityHistoryUsage();
    await expect(clearCapabilityHistory({ ...apertium, capabilityInstanceRefKey: undefined })).rejects.toThrow('The history entry names no capability');
    expect(host.sql('SELECT id FROM processing_results')).toHaveLength(3);
  });
});
