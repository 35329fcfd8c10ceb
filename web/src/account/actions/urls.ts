// The website's authorisation page and the service's web-login page.
import { resolveTrustedAccountUrl, type AccountServiceConfig } from '../config';
import type { PendingLogin } from '../schemas';

const DESKTOP_LOGIN_PATH = '/account/desktop-auth/authorize';
const WEB_LOGIN_PATH = '/api/v1/desktop-auth/web-login';
export const WEB_ACCOUNT_PATH = '/account/dashboard';

export function buildDesktopLoginUrl(config: AccountServiceConfig, pending: Pick<PendingLogin, 'state' | 'codeChallenge'>): URL {
  const url = resolveTrustedAccountUrl(config.websiteBaseUrl, DESKTOP_LOGIN_PATH);
  url.searchParams.set('desktop', '1');
  url.searchParams.set('state', pending.state);
  url.searchParams.set('code_challenge', pending.codeChallenge);
  url.searchParams.set('callback_scheme', 'velnor');
  return url;
}

export function buildWebLoginUrl(config: AccountServiceConfig, ticket: string, next = WEB_ACCOUNT_PATH): URL {
  const url = resolveTrustedAccountUrl(config.apiBaseUrl, WEB_LOGIN_PATH);
  url.searchParams.set('ticket', ticket);
  url.searchParams.set('next', next);
  return url;
}
