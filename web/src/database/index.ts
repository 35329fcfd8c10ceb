// The web UI's access to the host SQLite databases and the client database.
export { SqliteDb, type ExecuteResult, type SqlRow, type SqlValue } from './sqliteDb';
export {
  initDb,
  ensureDb,
  getDb,
  readPreGaSqliteCutoffDebugInfo,
  PreGaSqliteCutoffPrepareError,
  DB_NOT_INITIALIZED,
  type PreGaSqliteCutoffDebugInfo,
  type PreGaSqliteCutoffPrepareResult,
  type PreGaSqliteCutoffDeletedPath,
} from './clientDb';
export { verifyClientDbSchema } from './schemaCheck';
export { databaseCommands, CLIENT_DB_STORE_NAME } from './commands';
