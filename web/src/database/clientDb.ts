// Opening the client database once per page: the pre-release reset, the
// load (which migrates), foreign keys on, and the schema check. Only the main
// window opens it; other windows reach its data through the command bus.
import { invoke } from '../host';
import { recordMigrationFailure } from '../shell/store/migration-health';
import { CLIENT_DB_STORE_NAME, databaseCommands } from './commands';
import { verifyClientDbSchema } from './schemaCheck';
import { SqliteDb } from './sqliteDb';

export const DB_NOT_INITIALIZED = 'Database not initialized. Call initDb() first.';

/** The reset before opening was refused or failed; `cause` holds the host's answer. */
export class PreGaSqliteCutoffPrepareError extends Error {
  constructor(cause: unknown) {
    super('Failed to prepare pre-GA SQLite cutoff', { cause });
    this.name = 'PreGaSqliteCutoffPrepareError';
  }
}

export interface PreGaSqliteCutoffDeletedPath {
  path: string;
}

export interface PreGaSqliteCutoffDebugInfo {
  enabled: boolean;
  currentEpoch: string;
  storedEpoch: string | null;
  markerPath: string;
  dbPath: string;
  walPath: string;
  shmPath: string;
  journalPath: string;
  dbExists: boolean;
  walExists: boolean;
  shmExists: boolean;
  journalExists: boolean;
  resetRequired: boolean;
}

export interface PreGaSqliteCutoffPrepareResult extends PreGaSqliteCutoffDebugInfo {
  performedReset: boolean;
  deletedPaths: PreGaSqliteCutoffDeletedPath[];
  markerWritten: boolean;
}

interface SqliteRuntimeState {
  db: SqliteDb | null;
  dbPromise: Promise<SqliteDb> | null;
}

const RUNTIME_STATE_KEY = '__velnorSqliteDbRuntimeState';

// Kept on the page's global object so that every copy of this module loaded
// into the page shares one opening.
function runtimeState(): SqliteRuntimeState {
  const holder = globalThis as unknown as Record<string, SqliteRuntimeState | undefined>;
  let state = holder[RUNTIME_STATE_KEY];
  if (!state) {
    state = { db: null, dbPromise: null };
    holder[RUNTIME_STATE_KEY] = state;
  }
  return state;
}

async function preparePreGaCutoff(): Promise<void> {
  let answer: PreGaSqliteCutoffPrepareResult;
  try {
    answer = await invoke<PreGaSqliteCutoffPrepareResult>(databaseCommands.preparePreGaSqliteCutoff);
  } catch (rejection) {
    throw new PreGaSqliteCutoffPrepareError(rejection);
  }
  if (answer?.performedReset === true) {
    console.warn('[pre-ga-sqlite-cutoff] deleted pre-GA SQLite DB before SQL init:', {
      deletedPaths: answer.deletedPaths,
    });
  }
}

async function openClientDb(): Promise<SqliteDb> {
  await preparePreGaCutoff();
  const db = await SqliteDb.loadClientDb();
  await db.execute('PRAGMA foreign_keys = ON');
  await verifyClientDbSchema(db);
  runtimeState().db = db;
  return db;
}

/** The open client database, opening it first when needed (one opening at a time). */
export function ensureDb(): Promise<SqliteDb> {
  const state = runtimeState();
  if (state.db) return Promise.resolve(state.db);
  if (!state.dbPromise) {
    state.dbPromise = openClientDb().catch((error: unknown) => {
      state.dbPromise = null;
      throw error;
    });
  }
  return state.dbPromise;
}

/** Opens the client database at boot; failures are recorded and rethrown. */
export async function initDb(): Promise<void> {
  const state = runtimeState();
  try {
    state.db = await ensureDb();
  } catch (error) {
    state.db = null;
    state.dbPromise = null;
    const stepId = error instanceof PreGaSqliteCutoffPrepareError ? 'pre_ga_sqlite_cutoff_prepare' : 'sqlite_init';
    recordMigrationFailure('sqlite', CLIENT_DB_STORE_NAME, stepId, error);
    console.error('Failed to initialize database:', error);
    throw error;
  }
}

/** The open client database; throws while none is open. */
export function getDb(): SqliteDb {
  const db = runtimeState().db;
  if (!db) throw new Error(DB_NOT_INITIALIZED);
  return db;
}

/** The host's report on the pre-release reset, unchanged. */
export function readPreGaSqliteCutoffDebugInfo(): Promise<PreGaSqliteCutoffDebugInfo> {
  return invoke<PreGaSqliteCutoffDebugInfo>(databaseCommands.debugPreGaSqliteCutoffInfo);
}

/** Forgets the page's opening; for tests. */
export function resetClientDbStateForTests(): void {
  const state = runtimeState();
  state.db = null;
  state.dbPromise = null;
}
