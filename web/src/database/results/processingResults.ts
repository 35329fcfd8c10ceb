// The result cache of the translation engine over `processing_results`: the
// lookup of a cached successful result, the store that inserts, refreshes or
// touches a row and records a run, and the reads and deletions around them.
import { ulid } from 'ulid';
import { getDb } from '../clientDb';
import { PROCESSING_RESULT_SELECT, toProcessingResultRecord, type ProcessingResultRow } from './records';
import { resultItemFunctions } from './resultItems';
import type {
  ProcessingResultCacheKey,
  ProcessingResultRecord,
  ProviderSnapshot,
  RuntimeRunInput,
  UpsertProcessingResultInput,
  UpsertProcessingResultOutput,
} from './types';

const REQUIRED_SNAPSHOT_FIELDS = [
  'providerRefKey',
  'providerSource',
  'capabilityInstanceRefKey',
  'capabilityOwnerType',
  'capabilityOwnerId',
  'capabilityInstanceId',
  'capabilityKind',
  'capabilityDisplayName',
  'capabilityQualifiedDisplayName',
  'capabilityDisplayState',
] as const;

function isPresent(value: unknown): boolean {
  if (value === null || value === undefined) return false;
  return typeof value !== 'string' || value !== '';
}

function assertSnapshot(snapshot: ProviderSnapshot | undefined, prefix: string, extra: string[] = []): void {
  const fields = [...REQUIRED_SNAPSHOT_FIELDS, ...extra];
  const record = (snapshot ?? {}) as unknown as Record<string, unknown>;
  const missing = fields.filter((field) => !isPresent(record[field]));
  if (missing.length > 0) throw new Error(`${prefix}: providerSnapshot missing ${missing.join(', ')}`);
}

function jsonOrNull(value: unknown): string | null {
  return value === null || value === undefined ? null : JSON.stringify(value);
}

/** The ten capability values of a snapshot, in column order. */
function capabilityValues(snapshot: ProviderSnapshot): unknown[] {
  return [
    snapshot.capabilityInstanceRefKey ?? null,
    snapshot.capabilityOwnerType ?? null,
    snapshot.capabilityOwnerId ?? null,
    snapshot.capabilityInstanceId ?? null,
    snapshot.capabilityKind ?? null,
    snapshot.capabilityOwnerDisplayName ?? null,
    snapshot.capabilityDisplayName ?? null,
    snapshot.capabilityQualifiedDisplayName ?? null,
    snapshot.capabilityDisplayState ?? null,
    jsonOrNull(snapshot.capabilityDetailTarget),
  ];
}

const CAPABILITY_COLUMN_LIST =
  'capability_instance_ref_key, capability_owner_type, capability_owner_id, capability_instance_id, ' +
  'capability_kind, capability_owner_display_name, capability_display_name, ' +
  'capability_qualified_display_name, capability_display_state, capability_detail_target_json';

/** "col = $n, …" for the capability columns, numbered from `first`. */
function capabilityAssignments(first: number): string {
  return CAPABILITY_COLUMN_LIST.split(', ')
    .map((column, i) => `${column} = $${first + i}`)
    .join(', ');
}

function placeholders(first: number, count: number): string {
  return Array.from({ length: count }, (_, i) => `$${first + i}`).join(', ');
}

function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

// Conditions shared by the cache lookup and the error-slot search: $1 source,
// $2 target language, $3 capability instance key, $4 operation, $5 context
// source, $6 source language (null: any language).
const SAME_KEY_CONDITIONS = `source_id = $1
  AND target_lang = $2
  AND COALESCE(capability_instance_ref_key, '') = COALESCE($3, '')
  AND operation = $4
  AND COALESCE(context_source_id, '') = COALESCE($5, '')
  AND ($6 IS NULL OR COALESCE(source_lang, '') = COALESCE($6, ''))`;

function keyValues(key: ProcessingResultCacheKey, capabilityInstanceRefKey: string): unknown[] {
  return [
    key.sourceId,
    key.targetLang,
    capabilityInstanceRefKey,
    key.operation,
    key.contextSourceId ?? null,
    key.sourceLang ?? null,
  ];
}

async function selectOne(query: string, values: unknown[]): Promise<ProcessingResultRecord | null> {
  const rows = await getDb().select<ProcessingResultRow>(query, values);
  return rows.length > 0 ? toProcessingResultRecord(rows[0]) : null;
}

/** The most recently used successful result of this key and configuration, or null. */
export async function lookupProcessingResult(key: ProcessingResultCacheKey): Promise<ProcessingResultRecord | null> {
  if (key.configHash === null || key.configHash === undefined || !key.capabilityInstanceRefKey) return null;
  return selectOne(
    `SELECT ${PROCESSING_RESULT_SELECT} FROM processing_results
     WHERE ${SAME_KEY_CONDITIONS} AND config_hash = $7 AND outcome = 'success'
     ORDER BY last_accessed_at DESC LIMIT 1`,
    [...keyValues(key, key.capabilityInstanceRefKey), key.configHash],
  );
}

// The newest row of the key without configuration hash, whatever its outcome:
// where an error without hash is stored instead of adding a second row.
function findErrorSlot(key: ProcessingResultCacheKey, capabilityInstanceRefKey: string) {
  return selectOne(
    `SELECT ${PROCESSING_RESULT_SELECT} FROM processing_results
     WHERE ${SAME_KEY_CONDITIONS} AND config_hash IS NULL
     ORDER BY last_accessed_at DESC LIMIT 1`,
    keyValues(key, capabilityInstanceRefKey),
  );
}

interface StoredContent {
  now: number;
  itemsJson: string | null;
  resultText: string | null;
  failureJson: string | null;
  outcome: 'success' | 'error';
}

function storedContent(input: UpsertProcessingResultInput): StoredContent {
  const items = Array.isArray(input.resultItems) ? input.resultItems : null;
  let resultText: string | null = null;
  if (typeof input.resultText === 'string') resultText = input.resultText;
  else if (items) resultText = resultItemFunctions().summarizeResultItems(items);
  return {
    now: nowSeconds(),
    itemsJson: items ? JSON.stringify(items) : null,
    resultText,
    failureJson: jsonOrNull(input.failure),
    outcome: input.status === 'error' ? 'error' : 'success',
  };
}

function providerValues(snapshot: ProviderSnapshot): unknown[] {
  return [snapshot.providerRefKey, snapshot.providerSource, snapshot.providerLabel ?? null, jsonOrNull(snapshot.providerMeta)];
}

async function replaceContent(id: string, snapshot: ProviderSnapshot, content: StoredContent): Promise<void> {
  await getDb().execute(
    `UPDATE processing_results SET result_items_json = $1, result_text = $2, failure_json = $3,
       last_accessed_at = $4, outcome = $5, provider_ref_key = $6, provider_source = $7, provider_label = $8,
       provider_meta_json = $9, ${capabilityAssignments(10)}
     WHERE id = $20`,
    [
      content.itemsJson,
      content.resultText,
      content.failureJson,
      content.now,
      content.outcome,
      ...providerValues(snapshot),
      ...capabilityValues(snapshot),
      id,
    ],
  );
}

async function touch(id: string, snapshot: ProviderSnapshot, now: number): Promise<void> {
  await getDb().execute(
    `UPDATE processing_results SET last_accessed_at = $1, provider_ref_key = $2, provider_source = $3,
       provider_label = $4, provider_meta_json = $5, ${capabilityAssignments(6)}
     WHERE id = $16`,
    [now, ...providerValues(snapshot), ...capabilityValues(snapshot), id],
  );
}

async function insertResult(input: UpsertProcessingResultInput, content: StoredContent): Promise<string> {
  const id = ulid();
  const snapshot = input.providerSnapshot;
  await getDb().execute(
    `INSERT INTO processing_results (id, source_id, source_lang, target_lang, context_source_id, operation,
       result_value_type, provider_ref_key, provider_source, provider_label, provider_meta_json,
       ${CAPABILITY_COLUMN_LIST}, result_items_json, result_text, failure_json, config_hash, outcome,
       created_at, last_accessed_at)
     VALUES (${placeholders(1, 27)}, $27)`,
    [
      id,
      input.sourceId,
      input.sourceLang ?? null,
      input.targetLang,
      input.contextSourceId ?? null,
      input.operation,
      'translation_result_items',
      ...providerValues(snapshot),
      ...capabilityValues(snapshot),
      content.itemsJson,
      content.resultText,
      content.failureJson,
      input.configHash ?? null,
      content.outcome,
      content.now,
    ],
  );
  return id;
}

/** Stores a run's result: refreshes or touches the row of its key, or inserts one; records the run. */
export async function upsertProcessingResult(input: UpsertProcessingResultInput): Promise<UpsertProcessingResultOutput> {
  const snapshot = input.providerSnapshot;
  assertSnapshot(snapshot, 'upsertProcessingResult');
  if (snapshot.providerRefKey !== input.providerRefKey) {
    throw new Error(
      `upsertProcessingResult: providerSnapshot.providerRefKey "${snapshot.providerRefKey}" does not match cache key providerRefKey "${input.providerRefKey}"`,
    );
  }
  const keyRef = snapshot.capabilityInstanceRefKey;
  let existing = await lookupProcessingResult({ ...input, capabilityInstanceRefKey: keyRef });
  const content = storedContent(input);
  const isError = input.status === 'error';
  if (!existing && isError && (input.configHash === null || input.configHash === undefined)) {
    existing = await findErrorSlot(input, keyRef);
  }
  if (existing) {
    if (input.forceRefresh === true || isError) await replaceContent(existing.id, snapshot, content);
    else await touch(existing.id, snapshot, content.now);
    const cacheHit = input.forceRefresh !== true && !isError && (input.resultItems === null || input.resultItems === undefined);
    await recordRunAfterStore(input, existing.id, content.outcome, cacheHit);
    return { rowId: existing.id, isNew: false };
  }
  const id = await insertResult(input, content);
  await recordRunAfterStore(input, id, content.outcome, false);
  return { rowId: id, isNew: true };
}

async function recordRunAfterStore(
  input: UpsertProcessingResultInput,
  resultId: string,
  outcome: 'success' | 'error',
  cacheHit: boolean,
): Promise<void> {
  if (!input.correlationId) return;
  await recordRuntimeRun({
    correlationId: input.correlationId,
    sourceId: input.sourceId,
    processingResultId: resultId,
    operation: input.operation,
    executionPath: cacheHit ? 'cache' : 'runtime',
    outcome,
    endedAtMs: Date.now(),
    durationMs: typeof input.durationMs === 'number' ? input.durationMs : null,
    providerSnapshot: input.providerSnapshot,
  });
}

/** Inserts a settled run (and its latency fact when the duration is known); answers the run id. */
export async function recordRuntimeRun(run: RuntimeRunInput): Promise<string> {
  const snapshot = run.providerSnapshot;
  assertSnapshot(snapshot, 'recordRuntimeRun', ['providerMeta']);
  const ended = run.endedAtMs;
  const started = run.durationMs !== null ? ended - run.durationMs : ended;
  const meta = snapshot.providerMeta ?? {};
  const fromService = meta.source === 'service-capability';
  const id = ulid();
  await getDb().execute(
    `INSERT INTO runtime_runs (id, correlation_id, source_id, processing_result_id, operation, execution_path,
       state, outcome, started_at_ms, ended_at_ms, provider_ref_key, provider_source, provider_label,
       provider_meta_json, ${CAPABILITY_COLUMN_LIST}, extension_id, extension_instance_id)
     VALUES (${placeholders(1, 26)})`,
    [
      id,
      run.correlationId,
      run.sourceId,
      run.processingResultId,
      run.operation,
      run.executionPath,
      'settled',
      run.outcome,
      started,
      ended,
      ...providerValues(snapshot),
      ...capabilityValues(snapshot),
      fromService ? (meta.extensionId ?? null) : null,
      fromService ? (meta.instanceId ?? null) : null,
    ],
  );
  if (run.durationMs !== null) {
    await getDb().execute(
      `INSERT INTO runtime_metric_facts (id, run_id, key, type, value, unit, source, visibility, dimensions_json,
         recorded_at_ms)
       VALUES ($1, $2, 'latency.total', 'latency', $3, 'ms', 'host', 'summary', NULL, $4)`,
      [ulid(), id, run.durationMs, ended],
    );
  }
  return id;
}

export function getProcessingResultById(id: string): Promise<ProcessingResultRecord | null> {
  return selectOne(`SELECT ${PROCESSING_RESULT_SELECT} FROM processing_results WHERE id = $1`, [id]);
}

export async function deleteProcessingResultById(id: string): Promise<void> {
  await getDb().execute('DELETE FROM processing_results WHERE id = $1', [id]);
}

/** The capability instances that have results, ascending. */
export async function listDistinctProcessingCapabilityInstanceRefKeys(): Promise<string[]> {
  const rows = await getDb().select<{ key: string }>(
    `SELECT DISTINCT capability_instance_ref_key AS key FROM processing_results
     WHERE capability_instance_ref_key IS NOT NULL ORDER BY capability_instance_ref_key ASC`,
  );
  return rows.map((row) => row.key);
}

// Deletes the given source texts that no result uses any more, as source or
// as context. The uses are read once for the whole list.
export async function deleteUnreferencedSources(ids: string[]): Promise<void> {
  if (ids.length === 0) return;
  await getDb().execute(
    `DELETE FROM text_sources
     WHERE id IN (SELECT value FROM json_each($1))
       AND id NOT IN (SELECT source_id FROM processing_results)
       AND id NOT IN (SELECT context_source_id FROM processing_results WHERE context_source_id IS NOT NULL)`,
    [ids],
  );
}

/** Deletes every result of a capability instance and the source texts left unused; answers the count. */
export async function deleteProcessingResultsByCapabilityInstanceRefKey(refKey: string): Promise<number> {
  const db = getDb();
  const rows = await db.select<{ source_id: unknown; context_source_id: unknown }>(
    'SELECT source_id, context_source_id FROM processing_results WHERE capability_instance_ref_key = $1',
    [refKey],
  );
  const sourceIds = new Set<string>();
  for (const row of rows) {
    for (const id of [row.source_id, row.context_source_id]) if (typeof id === 'string' && id !== '') sourceIds.add(id);
  }
  const deleted = await db.execute('DELETE FROM processing_results WHERE capability_instance_ref_key = $1', [refKey]);
  await deleteUnreferencedSources([...sourceIds]);
  return deleted?.rowsAffected ?? 0;
}

/** Deletes a source text; the foreign keys take its results and clear the links to it. */
export async function deleteTextSourceCascade(sourceId: string): Promise<void> {
  await getDb().execute('DELETE FROM text_sources WHERE id = $1', [sourceId]);
}
