// The translation history as the storage tab shows it: the room the stored
// results take, per capability that produced them, and the clearing of one
// capability's results.
import { ensureDb } from '../database/clientDb';
import { deleteProcessingResultsByCapabilityInstanceRefKey } from '../database/results/processingResults';
import type { HistoryUsageCapability } from '../shell/main-window/integrations';

type Row = Record<string, unknown>;

// Bytes of a text column as SQLite stores it in UTF-8 (LENGTH of a text counts characters).
const bytesOf = (column: string) => `COALESCE(LENGTH(CAST(${column} AS BLOB)), 0)`;
const ROW_BYTES = ['result_items_json', 'result_text', 'failure_json', 'provider_meta_json', 'capability_detail_target_json'].map(bytesOf).join(' + ');

const OWNER_KINDS: Record<string, HistoryUsageCapability['ownerKind']> = { service: 'instance', workflow: 'workflow', host: 'host' };

const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** One row per capability with stored results: its owner, its size in bytes and its number of results. */
export async function capabilityHistoryUsage(): Promise<HistoryUsageCapability[]> {
  const db = await ensureDb();
  const rows = await db.select<Row>(
    `SELECT capability_instance_ref_key AS ref_key,
            MAX(capability_owner_type) AS owner_type,
            MAX(capability_owner_id) AS owner_id,
            MAX(COALESCE(capability_owner_display_name, provider_label)) AS owner_name,
            MAX(capability_kind) AS kind,
            MAX(capability_instance_id) AS capability_id,
            MAX(COALESCE(capability_display_name, capability_qualified_display_name)) AS label,
            COUNT(*) AS entries,
            SUM(${ROW_BYTES}) AS bytes
       FROM processing_results
      WHERE capability_instance_ref_key IS NOT NULL
      GROUP BY capability_instance_ref_key
      ORDER BY bytes DESC`,
  );
  return rows.map((row) => {
    const ownerKind = OWNER_KINDS[text(row.owner_type)] ?? 'host';
    const refKey = text(row.ref_key);
    const ownerId = text(row.owner_id) || refKey;
    const label = text(row.label) || text(row.kind) || refKey;
    return {
      ownerKind,
      ownerId,
      ownerName: text(row.owner_name) || ownerId,
      // The capability instance: unique within its owner, where two capabilities may share a kind.
      capability: text(row.capability_id) || text(row.kind),
      capabilityLabel: label,
      capabilityInstanceRefKey: refKey,
      ...(ownerKind === 'instance' ? { configInstanceId: ownerId } : {}),
      bytes: Number(row.bytes) || 0,
      entries: Number(row.entries) || 0,
    };
  });
}

/** Deletes every stored result of the item's capability (and the texts no result uses any more). */
export async function clearCapabilityHistory(item: HistoryUsageCapability): Promise<void> {
  if (!item.capabilityInstanceRefKey) throw new Error('The history entry names no capability');
  await ensureDb();
  await deleteProcessingResultsByCapabilityInstanceRefKey(item.capabilityInstanceRefKey);
}
