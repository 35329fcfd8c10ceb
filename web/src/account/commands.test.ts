// What the account and scenario commands answer: status views that never
// carry the web-login ticket, and scenario states that can be undone.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../host';
import { accountCommandServices } from './commands';
import { resetAccountEnvironment, setAccountEnvironment } from './env';
import { resetAccountStoreForTests, useAccountStore } from './store';
import { nodeHost, type NodeHost } from './testing/node-host';
import { saveWebLoginTicket } from './secure-store';
import { resetAccountActionsForTests } from './actions';

let host: NodeHost;
const NOW = Date.parse('2026-03-01T10:00:00Z');

beforeEach(() => {
  host = nodeHost();
  setTransport(host);
  resetAccountStoreForTests();
  resetAccountActionsForTests();
  setAccountEnvironment({ now: () => NOW });
});
afterEach(() => {
  setTransport(null);
  resetAccountEnvironment();
});

describe('account commands', () => {
  it('report the ticket by its expiry only', async () => {
    const services = accountCommandServices();
    expect(await services.account.getWebLoginTicket()).toEqual({ hasTicket: false, expiresAt: null, expired: false });
    await saveWebLoginTicket({ ticket: 'secret-ticket', expiresAt: '2026-03-01T10:00:03Z' });
    const status = await services.account.getStatus();
    expect(status.webLoginTicket).toEqual({ hasTicket: true, expiresAt: '2026-03-01T10:00:03Z', expired: true });
    expect(JSON.stringify(status)).not.toContain('secret-ticket');
    host.failNext('account_web_login_ticket_get', 'failed to read account web login ticket: locked');
    expect(await services.account.getWebLoginTicket()).toMatchObject({ hasTicket: false, error: 'failed to read account web login ticket: locked' });
  });

  it('apply a preview scenario and restore the state before it', async () => {
    const services = accountCommandServices();
    const ids = services.accountScenarios.list().map((s) => s.id);
    expect(ids).toEqual([
      'desktop.account.loading',
      'desktop.account.signed-out',
      'desktop.account.pending',
      'desktop.account.checking',
      'desktop.account.error',
      'desktop.account.email-unknown',
      'desktop.account.security-danger',
    ]);
    const before = await services.accountScenarios.snapshot();
    await services.accountScenarios.apply({ id: 'desktop.account.error' });
    expect(useAccountStore.getState()).toMatchObject({ status: 'error', errorCode: 'INTERNAL_ERROR' });
    expect(services.account.getPendingLogin()).toMatchObject({ expired: false, expiresAt: NOW + 600_000 });
    services.accountScenarios.restore(before);
    expect(useAccountStore.getState()).toEqual(before);
  });
});
