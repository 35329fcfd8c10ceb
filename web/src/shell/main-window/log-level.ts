// The diagnostic log level: stored in `local.app.logLevel` and applied by the host.
import { invoke } from '../../host';
import { localGet, localSet } from '../bridge/store';

export type LogLevel = 'off' | 'info' | 'debug';
export const LOG_LEVELS: readonly LogLevel[] = ['off', 'info', 'debug'];

/** Stores the level, then asks the host; a refused call puts the previous value back. */
export async function setLogLevel(level: LogLevel): Promise<unknown> {
  const previous = localGet('local.app.logLevel');
  await localSet('local.app.logLevel', level);
  try {
    return await invoke('set_runtime_log_level', { level });
  } catch (error) {
    await localSet('local.app.logLevel', previous);
    throw error;
  }
}
