// History limits of the result cache: per capability instance keep every
// result, none, or the newest N by last use, following the instance's own
// setting or the global one; source texts that no result uses are swept once
// they are older than a grace period. Enforcement runs 2 s after the last
// request for it.
import { buildCapabilityRefKey } from '../../shell/instances/refs';
import { capabilityInstanceGetAll, type CapabilityInstanceRecord } from '../../shell/instances/capabilityInstanceStore';
import { storeGet } from '../../shell/store/settings-store';
import { getDb } from '../clientDb';

export type RetentionMode = 'none' | 'limited' | 'unlimited';

export const DEFAULT_RETENTION: RetentionMode = 'limited';
export const DEFAULT_MAX_ENTRIES = 500;
export const ORPHAN_GRACE_SECONDS = 60;
export const RETENTION_DELAY_MS = 2000;

const MODES: readonly string[] = ['none', 'limited', 'unlimited'];

function isMode(value: unknown): value is RetentionMode {
  return typeof value === 'string' && MODES.includes(value);
}

function isMaxEntries(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 1;
}

export function getGlobalRetention(): RetentionMode {
  const value = storeGet('translation.historyRetention');
  return isMode(value) ? value : DEFAULT_RETENTION;
}

export function getGlobalMaxEntries(): number {
  const value = storeGet('translation.historyMaxEntries');
  return isMaxEntries(value) ? value : DEFAULT_MAX_ENTRIES;
}

/** An instance's own mode, or the global one when it has none. */
export function resolveRetention(instanceRetention?: unknown): RetentionMode {
  return isMode(instanceRetention) ? instanceRetention : getGlobalRetention();
}

export function resolveMaxEntries(instanceMaxEntries?: unknown): number {
  return isMaxEntries(instanceMaxEntries) ? instanceMaxEntries : getGlobalMaxEntries();
}

function instancesByRefKey(): Map<string, CapabilityInstanceRecord> {
  const byKey = new Map<string, CapabilityInstanceRecord>();
  for (const instance of capabilityInstanceGetAll()) {
    byKey.set(buildCapabilityRefKey('service', instance.instanceId, instance.capabilityInstanceId), instance);
  }
  return byKey;
}

async function enforceKey(refKey: string, instance: CapabilityInstanceRecord | undefined): Promise<void> {
  const db = getDb();
  const mode = resolveRetention(instance?.historyRetention);
  if (mode === 'unlimited') return;
  if (mode === 'none') {
    await db.execute('DELETE FROM processing_results WHERE capability_instance_ref_key = $1', [refKey]);
    return;
  }
  const limit = resolveMaxEntries(instance?.historyMaxEntries);
  const rows = await db.select<{ total: number }>(
    'SELECT COUNT(*) AS total FROM processing_results WHERE capability_instance_ref_key = $1',
    [refKey],
  );
  const excess = (rows[0]?.total ?? 0) - limit;
  if (excess <= 0) return;
  await db.execute(
    `DELETE FROM processing_results WHERE id IN (
       SELECT id FROM processing_results WHERE capability_instance_ref_key = $1
       ORDER BY last_accessed_at ASC LIMIT $2)`,
    [refKey, excess],
  );
}

/** Applies the limits to every service instance's results, then sweeps unused source texts. */
export async function enforceTranslationRetention(): Promise<void> {
  const instances = instancesByRefKey();
  const db = getDb();
  const keys = await db.select<{ key: string }>(
    `SELECT DISTINCT capability_instance_ref_key AS key FROM processing_results
     WHERE capability_owner_type = 'service' AND capability_instance_ref_key IS NOT NULL`,
  );
  for (const { key } of keys) await enforceKey(key, instances.get(key));
  await db.execute(
    `DELETE FROM text_sources
     WHERE first_seen_at <= $1
       AND id NOT IN (SELECT source_id FROM processing_results)
       AND id NOT IN (SELECT context_source_id FROM processing_results WHERE context_source_id IS NOT NULL)`,
    [Math.floor(Date.now() / 1000) - ORPHAN_GRACE_SECONDS],
  );
}

let pendingTimer: ReturnType<typeof setTimeout> | null = null;

/** Arms enforcement 2 s from now, replacing a pending one. */
export function scheduleTranslationRetention(): void {
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  pendingTimer = setTimeout(() => {
    pendingTimer = null;
    enforceTranslationRetention().catch((error: unknown) => {
      console.warn('[retention] enforceTranslationRetention failed:', error);
    });
  }, RETENTION_DELAY_MS);
}
