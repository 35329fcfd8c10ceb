// The services that the command catalogue's account, scenario and deep-link
// commands call (provided at start through provideCommandServices).
import {
  cancelAccountActions,
  clearAccountSession,
  completeDesktopLogin,
  openWebAccountPage,
  refreshDesktopSession,
  startDesktopLogin,
} from './actions';
import { accountEnv } from './env';
import { getDeepLinkDiagnostics } from './intake';
import { isPendingLoginExpired } from './pkce';
import { clearWebLoginTicket, isWebLoginTicketFresh, readWebLoginTicket } from './secure-store';
import { INITIAL_ACCOUNT_STATE, useAccountStore, type AccountStateData } from './store';
import { ACCOUNT_SCENARIOS } from './scenarios';

function pendingView(state: AccountStateData) {
  const pending = state.pendingLogin;
  if (!pending) return null;
  return { state: pending.state, createdAt: pending.createdAt, expiresAt: pending.expiresAt, expired: isPendingLoginExpired(pending, accountEnv().now()) };
}

async function ticketView() {
  try {
    const ticket = await readWebLoginTicket();
    if (!ticket) return { hasTicket: false, expiresAt: null, expired: false };
    return { hasTicket: true, expiresAt: ticket.expiresAt, expired: !isWebLoginTicketFresh(ticket, accountEnv().now()) };
  } catch (error) {
    return { hasTicket: false, expiresAt: null, expired: false, error: error instanceof Error ? error.message : String(error) };
  }
}

export function accountCommandServices() {
  return {
    account: {
      getStatus: async () => {
        const state = useAccountStore.getState();
        return {
          status: state.status,
          user: state.user,
          displayCache: state.displayCache,
          checkedAt: state.checkedAt,
          expiresAt: state.expiresAt,
          nextSessionCheckAfter: state.nextSessionCheckAfter,
          error: state.error,
          pendingLogin: pendingView(state),
          webLoginTicket: await ticketView(),
        };
      },
      getPendingLogin: () => pendingView(useAccountStore.getState()),
      startDesktopLogin: async () => {
        await startDesktopLogin();
        return { ok: true, status: 'pending' };
      },
      refreshSession: () => refreshDesktopSession({ force: true }),
      clearSession: () => clearAccountSession(),
      completeDesktopLogin: (input: { code: unknown; state: unknown }) => completeDesktopLogin(input),
      getWebLoginTicket: () => ticketView(),
      clearWebLoginTicket: async () => {
        await clearWebLoginTicket();
        return { ok: true };
      },
      openWebAccountPage: async () => {
        await openWebAccountPage();
        return { ok: true };
      },
    },
    accountScenarios: {
      list: () => ACCOUNT_SCENARIOS.map((scenario) => ({ ...scenario.record })),
      snapshot: async () => {
        await cancelAccountActions();
        return { ...useAccountStore.getState() };
      },
      apply: async (scenario: { id: string }) => {
        await cancelAccountActions();
        const found = ACCOUNT_SCENARIOS.find((item) => item.record.id === scenario.id);
        if (found) useAccountStore.setState({ ...INITIAL_ACCOUNT_STATE, ...found.state(accountEnv().now()) }, true);
      },
      restore: (state: AccountStateData) => useAccountStore.setState({ ...INITIAL_ACCOUNT_STATE, ...state }, true),
    },
    deepLinks: {
      snapshot: () => getDeepLinkDiagnostics(),
    },
  };
}
