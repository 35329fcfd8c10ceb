// A test double of the host's database commands over a real SQLite (sql.js):
// the client database gets the same baseline file and migration bookkeeping
// the host applies, parameters bind by their number ("$N", "?N", lone "?"),
// and rows come back keyed by column name, ordered by name, blobs as byte
// arrays. Node only: it reads the baseline and the engine from disk.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import initSqlJs, { type Database, type SqlValue, type Statement } from 'sql.js';
import type { HostTransport } from '../../host';

export const BASELINE_SQL = readFileSync(
  fileURLToPath(new URL('../../../../src/commands/database/client_baseline.sql', import.meta.url)),
  'utf8',
);
export const CLIENT_DB_HANDLE = 'sqlite:/profile/Velnor/data/velnor.db';
const EPOCH = '2026-07-05-prelaunch-sqlite-baseline-v1-cutoff-1';
const MAIN_ONLY = 'pre-GA SQLite cutoff is only available from the main window';

let engine: Awaited<ReturnType<typeof initSqlJs>> | null = null;
async function sqlEngine() {
  if (!engine) {
    const require = createRequire(import.meta.url);
    const wasm = readFileSync(require.resolve('sql.js/dist/sql-wasm.wasm'));
    engine = await initSqlJs({ wasmBinary: new Uint8Array(wasm).buffer });
  }
  return engine;
}

type Token = { kind: 'lone' | 'numbered' | 'named'; text: string };

const ID_CHAR = /[A-Za-z0-9_$\u0080-\uffff]/;

// The parameter tokens of one statement, skipping literals and comments.
export function scanParameters(sql: string): Token[] {
  const tokens: Token[] = [];
  let i = 0;
  const skipQuoted = (close: string) => {
    i += 1;
    while (i < sql.length) {
      if (sql[i] === close) {
        if (close !== ']' && sql[i + 1] === close) i += 2;
        else return void (i += 1);
      } else i += 1;
    }
  };
  while (i < sql.length) {
    const c = sql[i];
    if (c === "'" || c === '"' || c === '`') skipQuoted(c);
    else if (c === '[') skipQuoted(']');
    else if (c === '-' && sql[i + 1] === '-') i = sql.includes('\n', i) ? sql.indexOf('\n', i) + 1 : sql.length;
    else if (c === '/' && sql[i + 1] === '*') i = sql.includes('*/', i + 2) ? sql.indexOf('*/', i + 2) + 2 : sql.length;
    else if (c === '?') {
      let end = i + 1;
      while (end < sql.length && /[0-9]/.test(sql[end])) end += 1;
      tokens.push({ kind: end === i + 1 ? 'lone' : 'numbered', text: sql.slice(i, end) });
      i = end;
    } else if ('$:@#'.includes(c)) {
      let end = i + 1;
      while (end < sql.length && ID_CHAR.test(sql[end])) end += 1;
      if (end > i + 1) tokens.push({ kind: 'named', text: sql.slice(i, end) });
      i = Math.max(end, i + 1);
    } else if (ID_CHAR.test(c)) {
      while (i < sql.length && ID_CHAR.test(sql[i])) i += 1;
    } else i += 1;
  }
  return tokens;
}

// For each parameter index SQLite assigns, the 1-based value number it takes.
export function valueNumbers(sql: string): Array<number | null> {
  const numbers: Array<number | null> = [null];
  const named = new Map<string, number>();
  let largest = 0;
  let lone = 0;
  const set = (index: number, value: number | null) => {
    while (numbers.length <= index) numbers.push(null);
    numbers[index] = value;
  };
  for (const token of scanParameters(sql)) {
    if (token.kind === 'lone') {
      largest += 1;
      lone += 1;
      set(largest, lone);
    } else if (token.kind === 'numbered') {
      const n = Number(token.text.slice(1));
      set(n, n);
      largest = Math.max(largest, n);
    } else if (!named.has(token.text)) {
      largest += 1;
      named.set(token.text, largest);
      const digits = /^\$([0-9]+)$/.exec(token.text);
      if (token.text.startsWith('$') && !digits) {
        throw new Error(
          `encountered unexpected or invalid data: parameters with non-integer names are not currently supported: ${token.text.slice(1)}`,
        );
      }
      if (!digits) throw new Error(`encountered unexpected or invalid data: unsupported SQL parameter format: ${token.text}`);
      set(largest, Number(digits[1]));
    }
  }
  return numbers.slice(1);
}

function canonicalJson(value: unknown): string {
  const sortKeys = (v: unknown): unknown => {
    if (Array.isArray(v)) return v.map(sortKeys);
    if (v && typeof v === 'object') {
      return Object.fromEntries(
        Object.keys(v as object)
          .sort()
          .map((k) => [k, sortKeys((v as Record<string, unknown>)[k])]),
      );
    }
    return v;
  };
  return JSON.stringify(sortKeys(value));
}

function toSqlValue(value: unknown): SqlValue {
  if (value === null || value === undefined) return null;
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (typeof value === 'number' || typeof value === 'string') return value;
  return canonicalJson(value);
}

function fromSqlValue(value: SqlValue): unknown {
  if (value instanceof Uint8Array) return Array.from(value);
  if (typeof value === 'number' && !Number.isFinite(value)) return null;
  return value;
}

function rowObject(statement: Statement): Record<string, unknown> {
  const names = statement.getColumnNames();
  const values = statement.get();
  const members = new Map<string, unknown>();
  names.forEach((name, i) => members.set(name, fromSqlValue(values[i])));
  return Object.fromEntries([...members.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}

function scalar(db: Database, sql: string): number {
  return Number(db.exec(sql)[0].values[0][0]);
}

// Runs every statement of `sql`; answers the rows and the change summary.
function run(db: Database, sql: string, values: unknown[]) {
  const rows: Record<string, unknown>[] = [];
  let rowsAffected = 0;
  try {
    for (const statement of db.iterateStatements(sql)) {
      try {
        const numbers = valueNumbers(statement.getSQL());
        if (numbers.length > 0) {
          statement.bind(numbers.map((n) => (n !== null && n <= values.length ? toSqlValue(values[n - 1]) : null)));
        }
        const before = scalar(db, 'SELECT total_changes()');
        while (statement.step()) rows.push(rowObject(statement));
        if (scalar(db, 'SELECT total_changes()') !== before) rowsAffected += db.getRowsModified();
      } finally {
        statement.free();
      }
    }
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    throw message.startsWith('encountered unexpected') ? message : `error returned from database: ${message}`;
  }
  return { rows, rowsAffected, lastInsertId: scalar(db, 'SELECT last_insert_rowid()') };
}

// The host's migration runner: bookkeeping table, then the baseline in one
// transaction unless a successful version-1 row exists.
function migrate(db: Database): void {
  run(
    db,
    `CREATE TABLE IF NOT EXISTS _schema_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL,
       installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL,
       execution_time BIGINT NOT NULL)`,
    [],
  );
  const applied = run(db, 'SELECT success FROM _schema_migrations WHERE version = ?1', [1]).rows;
  if (applied.length > 0 && applied[0].success === 1) return;
  run(db, 'BEGIN', []);
  try {
    run(db, BASELINE_SQL, []);
    run(
      db,
      `INSERT OR REPLACE INTO _schema_migrations (version, description, success, checksum, execution_time)
       VALUES (?1, ?2, ?3, X'', ?4)`,
      [1, 'desktop_storage_baseline_processing_results_runtime', true, 0],
    );
  } catch (error) {
    run(db, 'ROLLBACK', []);
    throw error;
  }
  run(db, 'COMMIT', []);
}

export interface SqlJsHostOptions {
  windowLabel?: string;
  /** Fields of the reset's answer; the reset is refused when this is a string. */
  cutoff?: Partial<Record<string, unknown>> | string;
}

export interface SqlJsHost {
  transport: HostTransport;
  /** Every command the web UI sent, in order. */
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** The client database, once loaded. */
  clientDb(): Database;
  /** Rejects the next call of `cmd` with `value`. */
  failNext(cmd: string, value: unknown): void;
  /** Runs SQL on the client database directly (fixtures and checks). */
  sql(query: string, values?: unknown[]): Record<string, unknown>[];
}

export async function createSqlJsHost(options: SqlJsHostOptions = {}): Promise<SqlJsHost> {
  const SQL = await sqlEngine();
  const databases = new Map<string, Database>();
  const failures = new Map<string, unknown>();
  const calls: SqlJsHost['calls'] = [];
  const windowLabel = options.windowLabel ?? 'main';

  const open = (handle: string, migrateIt: boolean) => {
    if (databases.has(handle)) return;
    const db = new SQL.Database();
    db.run('PRAGMA foreign_keys = ON');
    if (migrateIt) migrate(db);
    databases.set(handle, db);
  };
  const find = (handle: unknown) => {
    const db = databases.get(String(handle));
    if (!db) throw `SQLite database not loaded: ${String(handle)}`;
    return db;
  };
  const cutoffAnswer = () => {
    if (windowLabel !== 'main') throw MAIN_ONLY;
    if (typeof options.cutoff === 'string') throw options.cutoff;
    return {
      enabled: true,
      currentEpoch: EPOCH,
      storedEpoch: EPOCH,
      resetRequired: false,
      performedReset: false,
      deletedPaths: [],
      markerWritten: false,
      ...options.cutoff,
    };
  };

  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
    prepare_pre_ga_sqlite_cutoff: () => cutoffAnswer(),
    get_pre_ga_sqlite_cutoff_debug_info: () => {
      const { performedReset: _p, deletedPaths: _d, markerWritten: _m, ...info } = cutoffAnswer();
      return info;
    },
    client_sqlite_load_client_db: () => {
      open(CLIENT_DB_HANDLE, true);
      return CLIENT_DB_HANDLE;
    },
    client_sqlite_load: (args) => {
      open(String(args.db), false);
      return args.db;
    },
    client_sqlite_execute: (args) => {
      const { rowsAffected, lastInsertId } = run(find(args.db), String(args.query), args.values as unknown[]);
      return { rowsAffected, lastInsertId };
    },
    client_sqlite_select: (args) => run(find(args.db), String(args.query), args.values as unknown[]).rows,
    client_sqlite_close: (args) => {
      for (const [handle, db] of databases) {
        if (args.db === undefined || args.db === null || args.db === handle) {
          db.close();
          databases.delete(handle);
        }
      }
      return true;
    },
  };

  const transport: HostTransport = {
    async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
      calls.push({ cmd, args });
      await Promise.resolve();
      if (failures.has(cmd)) {
        const value = failures.get(cmd);
        failures.delete(cmd);
        throw value;
      }
      const handler = handlers[cmd];
      if (!handler) throw `command ${cmd} is not implemented yet`;
      return handler(args) as T;
    },
    listen: async () => () => {},
    emit: async () => {},
    windowLabel: () => windowLabel,
  } as HostTransport;

  return {
    transport,
    calls,
    clientDb: () => find(CLIENT_DB_HANDLE),
    failNext: (cmd, value) => failures.set(cmd, value),
    sql: (query, values = []) => run(find(CLIENT_DB_HANDLE), query, values).rows,
  };
}
