// The processing history service: the paged lists, single entries, language
// and day summaries, statistics and deletions that the history and
// statistics pages read through the main window's `history.` commands.
import { ensureDb } from '../database/clientDb';
import { PROCESSING_RESULT_COLUMNS } from '../database/results/records';
import { filterConditions, toServiceRecord, type HistoryFilters } from './aggregated';
import { getStatistics } from './statistics';

export { getAggregatedEntryById, getAggregatedTimeline, type AggregatedHistoryEntry, type HistoryFilters, type ServiceRecord } from './aggregated';
export { getStatistics, type StatisticsResult, type StatisticsWindow } from './statistics';

type Row = Record<string, unknown>;

export interface Paged<T> {
  total: number;
  items: T[];
}

export interface SourceListItem {
  sourceId: string;
  sourceText: string;
  translateCount: number;
  lookupCount: number;
  lastActivityAt: number;
}

export interface HistoryGroupItem {
  id: string;
  sourceId: string;
  sourceText: string;
  sourceLang: string | null;
  targetLang: string | null;
  mode: string;
  capabilityCount: number;
  queryCount: number;
  createdAt: number;
  lastAccessedAt: number;
  previewText: string | null;
}

export type TranslationSummary = ReturnType<typeof toTranslationSummary>;

export interface SourceDetail {
  source: SourceListItem;
  translations: TranslationSummary[];
  lookups: TranslationSummary[];
}

const JOINED = 'FROM processing_results t JOIN text_sources s ON t.source_id = s.id';
const RUN_COUNT = '(SELECT COUNT(*) FROM runtime_runs r WHERE r.processing_result_id = t.id)';
const SUMMARY_COLUMNS = `${PROCESSING_RESULT_COLUMNS.map((c) => `t.${c}`).join(', ')}, s.text AS source_text,
  ${RUN_COUNT} AS run_count, c.text AS context_text`;
const WITH_CONTEXT = `${JOINED} LEFT JOIN text_sources c ON c.id = t.context_source_id`;

const num = (value: unknown): number => (typeof value === 'number' ? value : Number(value ?? 0) || 0);
const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const totalOf = (rows: Row[]) => (rows.length > 0 ? num(rows[0].total) : 0);
const offsetOf = (page: number, pageSize: number) => Math.max(0, page - 1) * pageSize;

/** A result row with its context text, as the lists and the detail hand it out. */
export function toTranslationSummary(row: Row) {
  const record = toServiceRecord(row);
  return {
    id: record.translationId,
    sourceId: row.source_id as string,
    sourceText: (row.source_text as string) ?? '',
    sourceLang: text(row.source_lang),
    targetLang: text(row.target_lang),
    providerRefKey: record.providerRefKey,
    providerSource: record.providerSource,
    providerLabel: record.providerLabel,
    providerMeta: record.providerMeta,
    capabilityDisplayLabel: record.capabilityDisplayLabel,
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
    mode: record.mode,
    status: record.status,
    resultItems: record.resultItems,
    resultText: record.resultText,
    failure: record.failure,
    queryCount: num(row.run_count),
    lastAccessedAt: record.lastAccessedAt,
    createdAt: record.createdAt,
    contextSourceId: text(row.context_source_id),
    contextText: text(row.context_text),
  };
}

/** Source-level conditions (a source passes through any of its results). */
function sourceConditions(filters: HistoryFilters): { where: string; values: unknown[] } {
  const conditions: string[] = [];
  const values: unknown[] = [];
  const next = () => `$${values.length}`;
  if (filters.search) {
    values.push(`%${filters.search.replace(/[\\%_]/g, (c) => `\\${c}`)}%`);
    conditions.push(`(s.normalized_text LIKE ${next()} ESCAPE '\\' OR EXISTS (SELECT 1 FROM processing_results x
      WHERE (x.source_id = s.id OR x.context_source_id = s.id) AND x.result_text LIKE ${next()} ESCAPE '\\'))`);
  }
  if (filters.targetLang) {
    values.push(filters.targetLang);
    conditions.push(`EXISTS (SELECT 1 FROM processing_results x WHERE x.source_id = s.id AND x.target_lang = ${next()})`);
  }
  if (filters.dateFrom) {
    values.push(filters.dateFrom);
    conditions.push(`EXISTS (SELECT 1 FROM processing_results x WHERE x.source_id = s.id AND x.last_accessed_at >= ${next()})`);
  }
  if (filters.dateTo) {
    values.push(filters.dateTo);
    conditions.push(`EXISTS (SELECT 1 FROM processing_results x WHERE x.source_id = s.id AND x.last_accessed_at <= ${next()})`);
  }
  return { where: conditions.length ? `WHERE ${conditions.join(' AND ')}` : '', values };
}

export async function getSourceHistoryPage(page: number, pageSize: number, filters: HistoryFilters = {}): Promise<Paged<SourceListItem>> {
  const db = await ensureDb();
  const { where, values } = sourceConditions(filters);
  const n = values.length;
  const [counted, rows] = await Promise.all([
    db.select<Row>(`SELECT COUNT(*) AS total FROM text_sources s ${where}`, values),
    db.select<Row>(
      `SELECT s.id AS id, s.text AS text,
         SUM(CASE WHEN t.operation = 'translate' THEN 1 ELSE 0 END) AS translate_count,
         SUM(CASE WHEN t.operation = 'lookup' THEN 1 ELSE 0 END) AS lookup_count,
         MAX(t.last_accessed_at) AS last_activity
       FROM text_sources s LEFT JOIN processing_results t ON t.source_id = s.id ${where}
       GROUP BY s.id ORDER BY COALESCE(MAX(t.last_accessed_at), s.first_seen_at) DESC LIMIT $${n + 1} OFFSET $${n + 2}`,
      [...values, pageSize, offsetOf(page, pageSize)],
    ),
  ]);
  return {
    total: totalOf(counted),
    items: rows.map((row) => ({
      sourceId: row.id as string,
      sourceText: row.text as string,
      translateCount: num(row.translate_count),
      lookupCount: num(row.lookup_count),
      lastActivityAt: num(row.last_activity),
    })),
  };
}

export async function getSourceHistoryDetail(sourceId: string): Promise<SourceDetail | null> {
  const db = await ensureDb();
  const sources = await db.select<Row>('SELECT id, text FROM text_sources WHERE id = $1', [sourceId]);
  if (sources.length === 0) return null;
  const rows = await db.select<Row>(
    `SELECT ${SUMMARY_COLUMNS} ${WITH_CONTEXT} WHERE t.source_id = $1 OR t.context_source_id = $1 ORDER BY t.last_accessed_at DESC`,
    [sourceId],
  );
  const translations = rows.filter((r) => r.operation === 'translate' && r.source_id === sourceId).map(toTranslationSummary);
  const lookups = rows.filter((r) => r.operation === 'lookup').map(toTranslationSummary);
  return {
    source: {
      sourceId,
      sourceText: sources[0].text as string,
      translateCount: translations.length,
      lookupCount: lookups.length,
      lastActivityAt: rows.length > 0 ? num(rows[0].last_accessed_at) : 0,
    },
    translations,
    lookups,
  };
}

export async function getTranslationTimeFlow(page: number, pageSize: number, filters: HistoryFilters = {}): Promise<Paged<TranslationSummary>> {
  const db = await ensureDb();
  const { where, values } = filterConditions(filters);
  const n = values.length;
  const [counted, rows] = await Promise.all([
    db.select<Row>(`SELECT COUNT(*) AS total ${JOINED} ${where}`, values),
    db.select<Row>(
      `SELECT ${SUMMARY_COLUMNS} ${WITH_CONTEXT} ${where} ORDER BY t.last_accessed_at DESC LIMIT $${n + 1} OFFSET $${n + 2}`,
      [...values, pageSize, offsetOf(page, pageSize)],
    ),
  ]);
  return { total: totalOf(counted), items: rows.map(toTranslationSummary) };
}

const GROUP_FIGURES = (from: string) => `SELECT t.source_id AS source_id, s.text AS source_text, MAX(t.source_lang) AS source_lang,
    t.target_lang AS target_lang, t.operation AS operation, COUNT(*) AS capability_count, SUM(${RUN_COUNT}) AS query_count,
    MIN(t.created_at) AS created_at, MAX(t.last_accessed_at) AS last_accessed_at,
    MAX(CASE WHEN t.outcome = 'success' THEN t.result_text END) AS preview_text
  ${from}`;

/** The groups' page as one grouped statement over every filtered result: the reference the walk below must match. */
export function literalGroupPageSql(where: string, n: number): string {
  return `${GROUP_FIGURES(JOINED)} ${where}
    GROUP BY t.source_id, t.target_lang, t.operation
    ORDER BY MAX(t.last_accessed_at) DESC LIMIT $${n + 1} OFFSET $${n + 2}`;
}

/**
 * The newest filtered result of each group, walking the last-use index: a
 * group's first result met is its newest (ties go to the greatest rowid), so
 * the walk stops after the page instead of grouping the whole history.
 */
function newestOfGroupsSql(where: string, n: number, searching: boolean): string {
  const newer = where.replace(/^WHERE /, '').replace(/\bt\./g, 'o.');
  return `SELECT t.source_id AS source_id, t.target_lang AS target_lang, t.operation AS operation
    FROM processing_results t ${searching ? 'JOIN text_sources s ON t.source_id = s.id' : ''}
    WHERE ${where ? `${where.replace(/^WHERE /, '')} AND ` : ''}NOT EXISTS (SELECT 1 FROM processing_results o
      WHERE o.source_id = t.source_id AND o.target_lang IS t.target_lang AND o.operation = t.operation
        AND (o.last_accessed_at > t.last_accessed_at OR (o.last_accessed_at = t.last_accessed_at AND o.rowid > t.rowid))
        ${newer ? `AND ${newer}` : ''})
    ORDER BY t.last_accessed_at DESC LIMIT $${n + 1} OFFSET $${n + 2}`;
}

const toGroupItem = (row: Row): HistoryGroupItem => ({
  id: `${row.source_id as string}|${text(row.target_lang) ?? 'null'}|${row.operation as string}`,
  sourceId: row.source_id as string,
  sourceText: row.source_text as string,
  sourceLang: text(row.source_lang),
  targetLang: text(row.target_lang),
  mode: row.operation as string,
  capabilityCount: num(row.capability_count),
  queryCount: num(row.query_count),
  createdAt: num(row.created_at),
  lastAccessedAt: num(row.last_accessed_at),
  previewText: text(row.preview_text),
});

export async function getAggregatedTimeFlow(page: number, pageSize: number, filters: HistoryFilters = {}): Promise<Paged<HistoryGroupItem>> {
  const db = await ensureDb();
  const { where, values } = filterConditions(filters);
  const n = values.length;
  const searching = !!filters.search;
  // Every result has its source (foreign key), so the join only matters to a search.
  const counted = db.select<Row>(
    `SELECT COUNT(*) AS total FROM (SELECT 1 ${searching ? JOINED : 'FROM processing_results t'} ${where} GROUP BY t.source_id, t.target_lang, t.operation)`,
    values,
  );
  const newest = await db.select<Row>(newestOfGroupsSql(where, n, searching), [...values, pageSize, offsetOf(page, pageSize)]);
  let items: HistoryGroupItem[] = [];
  if (newest.length > 0) {
    const triples = newest.map((_, i) => `($${n + 3 * i + 1}, $${n + 3 * i + 2}, $${n + 3 * i + 3})`).join(', ');
    const figures = await db.select<Row>(
      `${GROUP_FIGURES(`FROM (VALUES ${triples}) AS g
          JOIN processing_results t ON t.source_id = g.column1 AND t.target_lang IS g.column2 AND t.operation = g.column3
          JOIN text_sources s ON t.source_id = s.id`)}
        ${where ? `${where} ` : ''}GROUP BY t.source_id, t.target_lang, t.operation`,
      [...values, ...newest.flatMap((row) => [row.source_id, row.target_lang, row.operation])],
    );
    const byGroup = new Map(figures.map((row) => [JSON.stringify([row.source_id, row.target_lang, row.operation]), row]));
    items = newest.map((row) => byGroup.get(JSON.stringify([row.source_id, row.target_lang, row.operation]))).filter((row): row is Row => !!row).map(toGroupItem);
  }
  return { total: totalOf(await counted), items };
}

export async function getTranslationSummaryById(id: string): Promise<TranslationSummary | null> {
  const rows = await (await ensureDb()).select<Row>(`SELECT ${SUMMARY_COLUMNS} ${WITH_CONTEXT} WHERE t.id = $1`, [id]);
  return rows.length > 0 ? toTranslationSummary(rows[0]) : null;
}

/**
 * Groups (source, target language, operation) per local day of their latest
 * use, so a group used again today counts under today only.
 */
export async function getTranslationDateSummary(filters: HistoryFilters = {}): Promise<Array<{ date: string; count: number }>> {
  const { where, values } = filterConditions({ search: filters.search, sourceLang: filters.sourceLang, targetLang: filters.targetLang });
  const rows = await (await ensureDb()).select<Row>(
    `SELECT DATE(last_used, 'unixepoch', 'localtime') AS date, COUNT(*) AS count
     FROM (SELECT MAX(t.last_accessed_at) AS last_used ${JOINED} ${where} GROUP BY t.source_id, t.target_lang, t.operation)
     GROUP BY date ORDER BY date DESC`,
    values,
  );
  return rows.map((row) => ({ date: row.date as string, count: num(row.count) }));
}

/** Local midnight of today, in seconds. */
export function startOfToday(now = new Date()): number {
  return Math.floor(new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime() / 1000);
}

export async function getTranslationTodayCount(): Promise<number> {
  const midnight = startOfToday();
  // A result created today was also last used today: the second bound lets the last-use index narrow the scan.
  const rows = await (await ensureDb()).select<Row>(
    `SELECT COUNT(*) AS total FROM (SELECT 1 FROM processing_results
       WHERE last_accessed_at >= $1 AND created_at >= $1 GROUP BY source_id, target_lang, operation)`,
    [midnight],
  );
  return totalOf(rows);
}

export async function getDistinctTargetLangs(): Promise<Array<string | null>> {
  const rows = await (await ensureDb()).select<Row>('SELECT DISTINCT target_lang AS lang FROM processing_results ORDER BY target_lang ASC');
  return rows.map((row) => text(row.lang));
}

export async function getNewTablesDistinctLangs(): Promise<{ sourceLangs: string[]; targetLangs: Array<string | null> }> {
  const db = await ensureDb();
  const [sources, targets] = await Promise.all([
    db.select<Row>('SELECT DISTINCT source_lang AS lang FROM processing_results WHERE source_lang IS NOT NULL ORDER BY source_lang ASC'),
    db.select<Row>('SELECT DISTINCT target_lang AS lang FROM processing_results ORDER BY target_lang ASC'),
  ]);
  return { sourceLangs: sources.map((row) => row.lang as string), targetLangs: targets.map((row) => text(row.lang)) };
}

export async function deleteSourceHistory(sourceId: string): Promise<void> {
  await (await ensureDb()).execute('DELETE FROM text_sources WHERE id = $1', [sourceId]);
}

export async function deleteSingleTranslation(id: string): Promise<void> {
  await (await ensureDb()).execute('DELETE FROM processing_results WHERE id = $1', [id]);
}

/** Deletes one group; the source goes too once no result names it as its source. */
export async function deleteTranslationGroup(sourceId: string, targetLang: string | null, mode: string): Promise<void> {
  const db = await ensureDb();
  // IS, not =: a group without a target language is deleted as well.
  await db.execute('DELETE FROM processing_results WHERE source_id = $1 AND target_lang IS $2 AND operation = $3', [sourceId, targetLang ?? null, mode]);
  const left = await db.select<Row>('SELECT COUNT(*) AS total FROM processing_results WHERE source_id = $1', [sourceId]);
  if (totalOf(left) === 0) await db.execute('DELETE FROM text_sources WHERE id = $1', [sourceId]);
}

export async function clearSourceHistory(): Promise<void> {
  await (await ensureDb()).execute('DELETE FROM text_sources');
}
