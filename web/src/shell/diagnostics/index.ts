// Diagnostics of the web UI: verbose-log flags, the console mirror into the
// host log, and the user's log level.
export {
  VERBOSE_LOG_AREAS,
  verboseFlagKey,
  isVerboseLogEnabled,
  setVerboseLogEnabled,
  disableVerboseLogs,
  type VerboseLogArea,
} from './verbose-flags';
export { shouldMirrorConsoleText, consoleArgsText, installConsoleMirror, type LogBinding } from './console-mirror';
export { setLogLevel, LOG_LEVELS, type LogLevel, type LogLevelInfo } from './log-level';
