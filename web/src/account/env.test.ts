// The account area's reach into analytics: signing in names the account,
// signing out forgets it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { registerMainWindowIntegrations, useMainWindowIntegrations } from '../shell/main-window/integrations';
import { accountEnv, resetAccountEnvironment } from './env';

afterEach(() => {
  useMainWindowIntegrations.getState().set({ analytics: {} });
  resetAccountEnvironment();
});

describe('account environment', () => {
  it('hands the account to analytics at sign-in and resets the identity at sign-out', async () => {
    const identifyAnalyticsAccount = vi.fn();
    const resetAnalyticsAccount = vi.fn();
    registerMainWindowIntegrations({ analytics: { identifyAnalyticsAccount, resetAnalyticsAccount } });
    accountEnv().identifyAccount('user-1');
    accountEnv().resetIdentity();
    await vi.waitFor(() => expect(resetAnalyticsAccount).toHaveBeenCalledTimes(1));
    expect(identifyAnalyticsAccount).toHaveBeenCalledWith('user-1');
  });
});
