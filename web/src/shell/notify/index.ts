// How errors reach the user, and what their copy buttons copy.
export {
  describeErrorMessage,
  isNetworkPermissionBlocked,
  formatNetworkPermissionBlocked,
  type NetworkPermissionBlocked,
} from './describe-error';
export { redactSensitiveText, LOCAL_PATH_REDACTED, REDACTED } from './redact';
export { buildErrorCopyPayload, type ErrorCopyPayload, type ErrorCopyInput } from './copy-payload';
export {
  readRuntimeDiagnostics,
  deriveRuntimeDiagnostics,
  attachRuntimeDiagnostics,
  formatRuntimeDiagnostics,
  buildErrorCopy,
  RUNTIME_DIAGNOSTIC_FIELDS,
  RUNTIME_DIAGNOSTIC_LABELS,
  type RuntimeDiagnostics,
} from './runtime-diagnostics';
export {
  notifyUserError,
  setLightWindowToastSender,
  DEDUPE_WINDOW_MS,
  type NotifyUserErrorOptions,
  type LightWindowToast,
  type LightWindowToastSender,
} from './notify-user-error';
export { toast, showErrorToast, showWarningToast, type ErrorToastOptions } from './toast';
export { AppToaster, type AppToasterProps } from './AppToaster';
export { ErrorCopyButton, type ErrorCopyButtonProps } from './ErrorCopyButton';
export { ErrorDiagnosticsNotice, type ErrorDiagnosticsNoticeProps } from './ErrorDiagnosticsNotice';
