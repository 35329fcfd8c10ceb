// The check that the client database holds the tables, columns and indexes
// the services rely on. It tests names only; the first missing one throws.
import { CAPABILITY_COLUMNS } from './capabilityColumns';
import type { SqliteDb } from './sqliteDb';

const CLIENT_TABLES = [
  'extension_kv',
  'app_meta',
  'text_sources',
  'processing_results',
  'runtime_runs',
  'runtime_metric_facts',
  'library_entries',
  'library_tags',
  'library_entry_tags',
  'ocr_captures',
  'ocr_recognition_results',
] as const;

const PROVIDER_COLUMNS = ['provider_ref_key', 'provider_source', 'provider_label', 'provider_meta_json'];

const REQUIRED_COLUMNS: Array<[string, string[]]> = [
  [
    'processing_results',
    [
      'source_lang',
      'target_lang',
      'operation',
      'result_value_type',
      ...PROVIDER_COLUMNS,
      ...CAPABILITY_COLUMNS,
      'result_items_json',
      'result_text',
      'failure_json',
      'outcome',
    ],
  ],
  [
    'runtime_runs',
    [
      'correlation_id',
      'processing_result_id',
      'execution_path',
      'state',
      'outcome',
      'started_at_ms',
      'ended_at_ms',
      ...CAPABILITY_COLUMNS,
    ],
  ],
  ['library_entries', [...PROVIDER_COLUMNS, ...CAPABILITY_COLUMNS]],
  ['runtime_metric_facts', ['key', 'type', 'value', 'unit', 'source', 'visibility', 'recorded_at_ms']],
  ['ocr_recognition_results', PROVIDER_COLUMNS],
];

const PROCESSING_RESULTS_INDEXES = [
  'idx_processing_results_cache_unique',
  'idx_processing_results_access',
  'idx_processing_results_source_target_access',
  'idx_processing_results_group',
];

const REQUIRED_INDEXES: Array<[string, string[]]> = [
  [
    'runtime_runs',
    [
      'idx_runtime_runs_started_at',
      'idx_runtime_runs_correlation',
      'idx_runtime_runs_provider',
      'idx_runtime_runs_capability',
      'idx_runtime_runs_extension',
      'idx_runtime_runs_result',
    ],
  ],
  ['library_entries', ['idx_library_capability']],
  [
    'runtime_metric_facts',
    [
      'idx_runtime_metric_facts_run',
      'idx_runtime_metric_facts_key_time',
      'idx_runtime_metric_facts_type_time',
      'idx_runtime_metric_facts_source_time',
    ],
  ],
  ['ocr_recognition_results', ['idx_ocr_results_unique', 'idx_ocr_results_capture']],
];

const CACHE_INDEX_KEY_TERM = "COALESCE(capability_instance_ref_key, '')";
const PROVIDER_KEY_WORD = /(^|[^A-Za-z0-9_])provider_ref_key($|[^A-Za-z0-9_])/;

type NamedRow = { name?: unknown };

function firstMissing(rows: NamedRow[], expected: readonly string[]): string | undefined {
  const present = new Set(rows.map((row) => row.name));
  return expected.find((name) => !present.has(name));
}

async function checkBookkeeping(db: SqliteDb): Promise<void> {
  const rows = await db.select<{ version?: unknown; success?: unknown }>(
    'SELECT version, success FROM _schema_migrations WHERE version = $1',
    [1],
  );
  const success = rows[0]?.success;
  if (success !== true && success !== 1) throw new Error('SQLite migration 1 is not marked successful');
}

async function checkTables(db: SqliteDb): Promise<void> {
  const list = CLIENT_TABLES.map((name) => `'${name}'`).join(', ');
  const rows = await db.select<NamedRow>(`SELECT name FROM sqlite_master WHERE type = 'table' AND name IN (${list})`);
  const missing = firstMissing(rows, CLIENT_TABLES);
  if (missing) throw new Error(`SQLite schema missing table: ${missing}`);
}

async function checkColumns(db: SqliteDb): Promise<void> {
  for (const [table, columns] of REQUIRED_COLUMNS) {
    const rows = await db.select<NamedRow>(`PRAGMA table_info(${table})`);
    const missing = firstMissing(rows, columns);
    if (missing) throw new Error(`SQLite ${table} schema missing column: ${missing}`);
  }
}

async function checkIndexes(db: SqliteDb, table: string, indexes: string[]): Promise<void> {
  const rows = await db.select<NamedRow>(`PRAGMA index_list(${table})`);
  const missing = firstMissing(rows, indexes);
  if (missing) throw new Error(`SQLite ${table} schema missing index: ${missing}`);
}

async function checkCacheIndexShape(db: SqliteDb): Promise<void> {
  const rows = await db.select<{ sql?: unknown }>(
    "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'idx_processing_results_cache_unique'",
  );
  const sql = typeof rows[0]?.sql === 'string' ? rows[0].sql : '';
  if (!sql.includes(CACHE_INDEX_KEY_TERM)) {
    throw new Error('SQLite processing_results cache unique index missing capability_instance_ref_key');
  }
  if (PROVIDER_KEY_WORD.test(sql)) {
    throw new Error('SQLite processing_results cache unique index must not include provider_ref_key');
  }
}

/** Throws the first schema mismatch of a freshly loaded client database. */
export async function verifyClientDbSchema(db: SqliteDb): Promise<void> {
  await checkBookkeeping(db);
  await checkTables(db);
  await checkColumns(db);
  await checkIndexes(db, 'processing_results', PROCESSING_RESULTS_INDEXES);
  await checkCacheIndexShape(db);
  for (const [table, indexes] of REQUIRED_INDEXES) await checkIndexes(db, table, indexes);
}
