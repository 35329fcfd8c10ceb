// The user's log level: stored in `local.app.logLevel`, then put in force by
// the host. The host never writes the store, so a refused call restores the
// stored value to keep the two in step.
import { invoke } from '../../host';
import { localGet, localSet } from '../bridge/store';
import { LOCAL_APP_LOG_LEVELS, type LocalAppLogLevel } from '../settings/defaults';

export type LogLevel = LocalAppLogLevel;
export const LOG_LEVELS: readonly LogLevel[] = LOCAL_APP_LOG_LEVELS;

/** The host's runtime log state as `set_runtime_log_level` answers it. */
export interface LogLevelInfo {
  effectiveLevel: string;
  levelSource: string;
  configuredLevel: string | null;
  localStorePath: string | null;
  localStoreError: string | null;
}

/** Stores the level, then asks the host; a refused call puts the previous value back and rethrows. */
export async function setLogLevel(level: LogLevel): Promise<LogLevelInfo> {
  const previous = localGet('local.app.logLevel');
  await localSet('local.app.logLevel', level);
  try {
    return await invoke<LogLevelInfo>('set_runtime_log_level', { level });
  } catch (error) {
    await localSet('local.app.logLevel', previous);
    throw error;
  }
}
