// A host SQLite database, named by the handle the host answered when it was
// loaded. Every method is one host command; errors pass through unchanged
// (the host's error text, a plain string).
import { invoke } from '../host';
import { databaseCommands } from './commands';

export type SqlValue = unknown;
export type SqlRow = Record<string, unknown>;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export class SqliteDb {
  constructor(readonly db: string) {}

  /** Loads (creating and migrating when needed) the client database velnor.db. */
  static async loadClientDb(): Promise<SqliteDb> {
    return new SqliteDb(await invoke<string>(databaseCommands.clientSqliteLoadClientDb));
  }

  /** Loads an extension database: "sqlite:" + path, "?mode=ro" for read-only access. */
  static async load(url: string): Promise<SqliteDb> {
    return new SqliteDb(await invoke<string>(databaseCommands.clientSqliteLoad, { db: url }));
  }

  /** Runs a query; "$N" takes values[N-1]. */
  select<T extends SqlRow = SqlRow>(query: string, values: SqlValue[] = []): Promise<T[]> {
    return invoke<T[]>(databaseCommands.clientSqliteSelect, { db: this.db, query, values });
  }

  execute(query: string, values: SqlValue[] = []): Promise<ExecuteResult> {
    return invoke<ExecuteResult>(databaseCommands.clientSqliteExecute, { db: this.db, query, values });
  }

  close(): Promise<boolean> {
    return invoke<boolean>(databaseCommands.clientSqliteClose, { db: this.db });
  }
}
