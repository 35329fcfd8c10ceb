// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../host';
import { getMigrationHealth, resetMigrationHealthForTests } from '../shell/store/migration-health';
import {
  DB_NOT_INITIALIZED,
  PreGaSqliteCutoffPrepareError,
  ensureDb,
  getDb,
  initDb,
  readPreGaSqliteCutoffDebugInfo,
  resetClientDbStateForTests,
} from './clientDb';
import { verifyClientDbSchema } from './schemaCheck';
import { SqliteDb } from './sqliteDb';
import { CLIENT_DB_HANDLE, createSqlJsHost, type SqlJsHost, type SqlJsHostOptions } from './testing/sqlJsHost';

let host: SqlJsHost;

async function install(options: SqlJsHostOptions = {}): Promise<SqlJsHost> {
  host = await createSqlJsHost(options);
  setTransport(host.transport);
  return host;
}

const commandsSent = () => host.calls.map((c) => c.cmd);

beforeEach(() => {
  resetClientDbStateForTests();
  resetMigrationHealthForTests();
});

afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

describe('opening the client database', () => {
  it('runs the reset, the load, foreign keys and the check once for concurrent callers', async () => {
    await install();
    const [a, b] = await Promise.all([ensureDb(), ensureDb()]);
    expect(a).toBe(b);
    expect(a.db).toBe(CLIENT_DB_HANDLE);
    expect(getDb()).toBe(a);
    expect(commandsSent().filter((c) => c === 'prepare_pre_ga_sqlite_cutoff')).toHaveLength(1);
    expect(commandsSent().filter((c) => c === 'client_sqlite_load_client_db')).toHaveLength(1);
    expect(commandsSent().slice(0, 3)).toEqual([
      'prepare_pre_ga_sqlite_cutoff',
      'client_sqlite_load_client_db',
      'client_sqlite_execute',
    ]);
    expect(host.calls[2].args).toEqual({ db: CLIENT_DB_HANDLE, query: 'PRAGMA foreign_keys = ON', values: [] });

    const before = host.calls.length;
    await initDb();
    expect(host.calls.length).toBe(before);
  });

  it('refuses other windows with the host text as the cause', async () => {
    await install({ windowLabel: 'translation' });
    const failure = await ensureDb().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(PreGaSqliteCutoffPrepareError);
    expect((failure as Error).name).toBe('PreGaSqliteCutoffPrepareError');
    expect((failure as Error).message).toBe('Failed to prepare pre-GA SQLite cutoff');
    expect((failure as Error).cause).toBe('pre-GA SQLite cutoff is only available from the main window');
    expect(commandsSent()).toEqual(['prepare_pre_ga_sqlite_cutoff']);
  });

  it('warns with the deleted paths only when the reset deleted files', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await install({ cutoff: { performedReset: false } });
    await ensureDb();
    expect(warn).not.toHaveBeenCalled();

    resetClientDbStateForTests();
    const deletedPaths = [{ path: '/p/velnor.db' }, { path: '/p/velnor.db-wal' }];
    await install({ cutoff: { performedReset: true, deletedPaths } });
    await ensureDb();
    expect(warn).toHaveBeenCalledWith('[pre-ga-sqlite-cutoff] deleted pre-GA SQLite DB before SQL init:', {
      deletedPaths,
    });
  });

  it('records failures, rethrows them and leaves nothing open', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await install({ cutoff: 'delete /p/velnor.db: the database is open in a running process' });
    await expect(initDb()).rejects.toBeInstanceOf(PreGaSqliteCutoffPrepareError);
    expect(() => getDb()).toThrow(DB_NOT_INITIALIZED);
    let health = getMigrationHealth();
    expect(health.ok).toBe(false);
    expect(health.failures).toEqual([
      expect.objectContaining({
        kind: 'sqlite',
        storeName: 'velnor.db',
        stepId: 'pre_ga_sqlite_cutoff_prepare',
        message: 'Failed to prepare pre-GA SQLite cutoff',
      }),
    ]);
    expect(error).toHaveBeenCalledWith('Failed to initialize database:', expect.any(PreGaSqliteCutoffPrepareError));

    await install();
    host.failNext('client_sqlite_load_client_db', 'SQLite path must be absolute for client path owner IPC: x');
    await expect(initDb()).rejects.toBe('SQLite path must be absolute for client path owner IPC: x');
    health = getMigrationHealth();
    expect(health.failures[1]).toMatchObject({
      stepId: 'sqlite_init',
      message: 'SQLite path must be absolute for client path owner IPC: x',
    });
    // A failed opening is not repeated by itself; the next call starts over.
    await initDb();
    expect(getDb().db).toBe(CLIENT_DB_HANDLE);
  });

  it('passes the reset report through unchanged', async () => {
    await install({ cutoff: { storedEpoch: null, resetRequired: true } });
    const info = await readPreGaSqliteCutoffDebugInfo();
    expect(info).toMatchObject({ storedEpoch: null, resetRequired: true, enabled: true });
    expect(info).not.toHaveProperty('performedReset');
  });
});

describe('SqliteDb', () => {
  it('sends an empty value list when none is given and answers the host forms', async () => {
    await install();
    const db = await SqliteDb.load('sqlite:/profile/Velnor/plugins/ext/store.db');
    expect(await db.execute('CREATE TABLE t (a, b)')).toEqual({ rowsAffected: 0, lastInsertId: 0 });
    expect(await db.execute('INSERT INTO t VALUES ($2, $1)', [1, 'x'])).toEqual({ rowsAffected: 1, lastInsertId: 1 });
    expect(await db.select('SELECT b, a FROM t')).toEqual([{ a: 'x', b: 1 }]);
    expect(host.calls.find((c) => c.args.query === 'CREATE TABLE t (a, b)')?.args.values).toEqual([]);
    expect(await db.close()).toBe(true);
    await expect(db.select('SELECT 1')).rejects.toBe(`SQLite database not loaded: ${db.db}`);
  });
});

describe('verifyClientDbSchema', () => {
  const cases: Array<[string, string[], string]> = [
    ['an unsuccessful bookkeeping row', ['UPDATE _schema_migrations SET success = 0'], 'SQLite migration 1 is not marked successful'],
    ['no bookkeeping row', ['DELETE FROM _schema_migrations'], 'SQLite migration 1 is not marked successful'],
    ['a missing table', ['DROP TABLE library_entry_tags'], 'SQLite schema missing table: library_entry_tags'],
    [
      'a missing column',
      ['ALTER TABLE processing_results DROP COLUMN failure_json', 'DROP INDEX idx_runtime_runs_result'],
      'SQLite processing_results schema missing column: failure_json',
    ],
    ['a missing index', ['DROP INDEX idx_runtime_runs_result'], 'SQLite runtime_runs schema missing index: idx_runtime_runs_result'],
    [
      'a cache index without the capability key',
      [
        'DROP INDEX idx_processing_results_cache_unique',
        'CREATE UNIQUE INDEX idx_processing_results_cache_unique ON processing_results(source_id, operation)',
      ],
      'SQLite processing_results cache unique index missing capability_instance_ref_key',
    ],
    [
      'a cache index that names the provider',
      [
        'DROP INDEX idx_processing_results_cache_unique',
        "CREATE UNIQUE INDEX idx_processing_results_cache_unique ON processing_results(source_id, COALESCE(capability_instance_ref_key, ''), provider_ref_key)",
      ],
      'SQLite processing_results cache unique index must not include provider_ref_key',
    ],
  ];

  it.each(cases)('refuses %s', async (_name, changes, message) => {
    await install();
    const db = await SqliteDb.loadClientDb();
    for (const change of changes) host.sql(change);
    await expect(verifyClientDbSchema(db)).rejects.toThrow(message);
  });

  it('accepts the baseline, and a provider key only as part of a longer name', async () => {
    await install();
    const db = await SqliteDb.loadClientDb();
    await expect(verifyClientDbSchema(db)).resolves.toBeUndefined();
    host.sql('ALTER TABLE processing_results ADD COLUMN provider_ref_key_v2 TEXT');
    host.sql('DROP INDEX idx_processing_results_cache_unique');
    host.sql(
      "CREATE UNIQUE INDEX idx_processing_results_cache_unique ON processing_results(source_id, COALESCE(capability_instance_ref_key, ''), provider_ref_key_v2)",
    );
    await expect(verifyClientDbSchema(db)).resolves.toBeUndefined();
  });
});
