// Host commands of the client database, by the keys the web UI's command
// table uses for them.
export const databaseCommands = {
  clientSqliteLoadClientDb: 'client_sqlite_load_client_db',
  clientSqliteLoad: 'client_sqlite_load',
  clientSqliteSelect: 'client_sqlite_select',
  clientSqliteExecute: 'client_sqlite_execute',
  clientSqliteClose: 'client_sqlite_close',
  preparePreGaSqliteCutoff: 'prepare_pre_ga_sqlite_cutoff',
  debugPreGaSqliteCutoffInfo: 'get_pre_ga_sqlite_cutoff_debug_info',
} as const;

/** File name under which failures of the client database are reported. */
export const CLIENT_DB_STORE_NAME = 'velnor.db';
