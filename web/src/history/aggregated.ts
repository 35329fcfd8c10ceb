// History grouped by text and target language, each group listing the newest
// result of every service: what the panel's history navigation reads.
import { ensureDb } from '../database/clientDb';
import { PROCESSING_RESULT_COLUMNS, toProcessingResultRecord, type ProcessingResultRow } from '../database/results/records';
import type { ProcessingResultRecord } from '../database/results/types';

export interface HistoryFilters {
  search?: string;
  sourceLang?: string;
  targetLang?: string;
  dateFrom?: number;
  dateTo?: number;
}

type CapabilityFields = Pick<
  ProcessingResultRecord,
  | 'capabilityInstanceRefKey'
  | 'capabilityOwnerType'
  | 'capabilityOwnerId'
  | 'capabilityInstanceId'
  | 'capabilityKind'
  | 'capabilityOwnerDisplayName'
  | 'capabilityDisplayName'
  | 'capabilityQualifiedDisplayName'
  | 'capabilityDisplayState'
  | 'capabilityDetailTarget'
>;

export interface ServiceRecord extends CapabilityFields {
  translationId: string;
  providerRefKey: string;
  providerSource: string;
  providerLabel: string | null;
  providerMeta: unknown;
  capabilityDisplayLabel: string;
  mode: string;
  status: 'done' | 'error';
  resultItems: unknown[] | null;
  resultText: string | null;
  failure: unknown;
  durationMs: number | null;
  queryCount: number;
  lastAccessedAt: number;
  createdAt: number;
  configHash: string | null;
}

export interface AggregatedHistoryEntry {
  sourceId: string;
  sourceText: string;
  sourceLang: string | null;
  targetLang: string | null;
  lastActivityAt: number;
  services: ServiceRecord[];
}

type Row = Record<string, unknown>;

const PROVIDER_SOURCES = ['service-capability', 'workflow', 'host'];

/** Result-level conditions of the filters that take part, numbered from $1. */
export function filterConditions(filters: HistoryFilters = {}): { where: string; values: unknown[] } {
  const conditions: string[] = [];
  const values: unknown[] = [];
  const next = () => `$${values.length}`;
  if (filters.search) {
    values.push(`%${filters.search.replace(/[\\%_]/g, (c) => `\\${c}`)}%`);
    conditions.push(`(s.normalized_text LIKE ${next()} ESCAPE '\\' OR t.result_text LIKE ${next()} ESCAPE '\\')`);
  }
  if (filters.sourceLang) {
    values.push(filters.sourceLang);
    conditions.push(`t.source_lang = ${next()}`);
  }
  if (filters.targetLang) {
    values.push(filters.targetLang);
    conditions.push(`t.target_lang = ${next()}`);
  }
  if (filters.dateFrom) {
    values.push(filters.dateFrom);
    conditions.push(`t.last_accessed_at >= ${next()}`);
  }
  if (filters.dateTo) {
    values.push(filters.dateTo);
    conditions.push(`t.last_accessed_at <= ${next()}`);
  }
  return { where: conditions.length ? `WHERE ${conditions.join(' AND ')}` : '', values };
}

const SERVICE_COLUMNS = `${PROCESSING_RESULT_COLUMNS.map((c) => `t.${c}`).join(', ')}, s.text AS source_text,
  (SELECT CAST(f.value AS INTEGER) FROM runtime_metric_facts f JOIN runtime_runs r ON f.run_id = r.id
     WHERE r.processing_result_id = t.id AND f.key = 'latency.total' ORDER BY f.recorded_at_ms DESC LIMIT 1) AS latency,
  (SELECT COUNT(*) FROM runtime_runs r WHERE r.processing_result_id = t.id) AS run_count`;

const SERVICE_ORDER = 'ORDER BY t.last_accessed_at DESC, t.created_at DESC, t.id DESC';

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);

export function toServiceRecord(row: Row): ServiceRecord {
  if (!PROVIDER_SOURCES.includes(row.provider_source as string)) {
    throw new Error(`processing-history: unknown provider_source "${String(row.provider_source)}"`);
  }
  const record = toProcessingResultRecord(row as ProcessingResultRow);
  return {
    translationId: record.id,
    providerRefKey: record.providerRefKey,
    providerSource: record.providerSource,
    providerLabel: record.providerLabel,
    providerMeta: record.providerMeta,
    capabilityDisplayLabel: record.capabilityQualifiedDisplayName ?? record.capabilityDisplayName ?? '',
    capabilityInstanceRefKey: record.capabilityInstanceRefKey,
    capabilityOwnerType: record.capabilityOwnerType,
    capabilityOwnerId: record.capabilityOwnerId,
    capabilityInstanceId: record.capabilityInstanceId,
    capabilityKind: record.capabilityKind,
    capabilityOwnerDisplayName: record.capabilityOwnerDisplayName,
    capabilityDisplayName: record.capabilityDisplayName,
    capabilityQualifiedDisplayName: record.capabilityQualifiedDisplayName,
    capabilityDisplayState: record.capabilityDisplayState,
    capabilityDetailTarget: record.capabilityDetailTarget,
    mode: record.operation,
    status: record.status,
    resultItems: record.resultItems,
    resultText: record.resultText,
    failure: record.failure,
    durationMs: typeof row.latency === 'number' ? row.latency : null,
    queryCount: typeof row.run_count === 'number' ? row.run_count : 0,
    lastAccessedAt: record.lastAccessedAt,
    createdAt: record.createdAt,
    configHash: record.configHash,
  };
}

/** Adds each row's service to its group unless the group already lists that mode and service. */
function collectServices(rows: Row[], groupOf: (row: Row) => AggregatedHistoryEntry | undefined): void {
  const seen = new Map<AggregatedHistoryEntry, Set<string>>();
  for (const row of rows) {
    const group = groupOf(row);
    if (!group) continue;
    const keys = seen.get(group) ?? new Set<string>();
    seen.set(group, keys);
    if (keys.size === 0 && group.services.length === 0 && group.sourceText === '') {
      group.sourceText = (row.source_text as string) ?? '';
      group.sourceLang = text(row.source_lang);
    }
    const key = `${row.operation as string}\u0000${text(row.capability_instance_ref_key) ?? (row.provider_ref_key as string)}`;
    if (keys.has(key)) continue;
    keys.add(key);
    group.services.push(toServiceRecord(row));
  }
}

export async function getAggregatedTimeline(
  page: number,
  pageSize: number,
  filters: HistoryFilters = {},
): Promise<{ total: number; items: AggregatedHistoryEntry[] }> {
  const db = await ensureDb();
  const { where, values } = filterConditions(filters);
  const from = 'FROM processing_results t JOIN text_sources s ON t.source_id = s.id';
  const limit = `$${values.length + 1}`;
  const offset = `$${values.length + 2}`;
  const groups = await db.select<Row>(
    `SELECT t.source_id AS source_id, t.target_lang AS target_lang, MAX(t.last_accessed_at) AS last_activity ${from} ${where}
     GROUP BY t.source_id, t.target_lang ORDER BY last_activity DESC LIMIT ${limit} OFFSET ${offset}`,
    [...values, pageSize, Math.max(0, page - 1) * pageSize],
  );
  const counted = await db.select<Row>(`SELECT COUNT(*) AS total FROM (SELECT 1 ${from} ${where} GROUP BY t.source_id, t.target_lang)`, values);
  const total = typeof counted[0]?.total === 'number' ? (counted[0].total as number) : 0;
  if (groups.length === 0) return { total, items: [] };
  const entries = groups.map<AggregatedHistoryEntry>((g) => ({
    sourceId: g.source_id as string,
    sourceText: '',
    sourceLang: null,
    targetLang: text(g.target_lang),
    lastActivityAt: g.last_activity as number,
    services: [],
  }));
  // Joined with IS so that a group without a target language finds its results too.
  const pairs = groups.map(() => '(?, ?)').join(', ');
  const rows = await db.select<Row>(
    `SELECT ${SERVICE_COLUMNS} FROM (VALUES ${pairs}) AS pair
       JOIN processing_results t ON t.source_id = pair.column1 AND t.target_lang IS pair.column2
       JOIN text_sources s ON t.source_id = s.id ${SERVICE_ORDER}`,
    groups.flatMap((g) => [g.source_id, g.target_lang]),
  );
  const groupKey = (sourceId: unknown, targetLang: unknown) => JSON.stringify([sourceId, targetLang ?? null]);
  const byKey = new Map(entries.map((e) => [groupKey(e.sourceId, e.targetLang), e]));
  collectServices(rows, (row) => byKey.get(groupKey(row.source_id, row.target_lang)));
  return { total, items: entries.filter((e) => e.services.length > 0) };
}

export async function getAggregatedEntryById(sourceId: string, targetLang: string | null): Promise<AggregatedHistoryEntry | null> {
  const rows = await (await ensureDb()).select<Row>(
    `SELECT ${SERVICE_COLUMNS} FROM processing_results t JOIN text_sources s ON t.source_id = s.id
     WHERE t.source_id = $1 AND t.target_lang IS $2 ${SERVICE_ORDER}`,
    [sourceId, targetLang],
  );
  if (rows.length === 0) return null;
  const entry: AggregatedHistoryEntry = {
    sourceId,
    sourceText: (rows[0].source_text as string) ?? '',
    sourceLang: text(rows[0].source_lang),
    targetLang,
    lastActivityAt: rows[0].last_accessed_at as number,
    services: [],
  };
  collectServices(rows, () => entry);
  return entry;
}
