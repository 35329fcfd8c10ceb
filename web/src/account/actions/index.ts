// Every account action of the main window: the browser sign-in and its
// callback, session refresh, sign-out, the web account page and the account
// page's requests. Actions never throw: they answer an AccountActionResult,
// report shown failures through the store and a toast, give way to newer
// actions through a generation counter, and share one promise per running
// action (single flight).
export { cancelAccountActions, resetAccountActionsForTests } from './flight';
export { accountErrorDiagnostics, type AccountActionResult } from './reporting';
export { buildDesktopLoginUrl, buildWebLoginUrl } from './urls';
export {
  MACHINE_LABEL,
  MACHINE_PLATFORM,
  cancelDesktopLogin,
  completeDesktopLogin,
  handleDesktopAuthError,
  reopenDesktopLogin,
  startDesktopLogin,
} from './sign-in';
export {
  clearAccountSession,
  isSessionCheckCoolingDown,
  openWebAccountPage,
  refreshDesktopSession,
  signOutAccount,
  type RefreshOptions,
} from './session';
export { emailResendErrorMessage, passwordChangeErrorMessage } from './error-messages';
export {
  accountInitial,
  submitAccountDeletion,
  submitDeletionVerificationRequest,
  submitEmailVerificationResend,
  submitPasswordChange,
  submitProfileUpdate,
} from './page-actions';
