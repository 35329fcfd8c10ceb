// The account area of the main window: client, state, sign-in actions,
// deep-link intake and pages.
export * from './actions';
export { accountCommandServices } from './commands';
export { resolveAccountServiceConfig, deriveAccountSecureNamespace, ACCOUNT_CHANNEL, type AccountServiceConfig } from './config';
export { AccountApiError, AccountServiceError } from './errors';
export { getDeepLinkDiagnostics, initDeepLinks, provideIntakeNotifier } from './intake';
export { AccountPage } from './pages/AccountPage';
export { useAccountStatus } from './status';
export {
  hydrateAccountStoreFromLocal,
  markAccountStoreHydrated,
  selectAccountDisplaySecurity,
  selectAccountDisplayUser,
  useAccountStore,
  waitForAccountStoreHydration,
} from './store';
