// The account service client: every request and reply checked against its
// schema, sent through the host's HTTP service with a 30-second limit on the
// response head, and every failure raised as an AccountServiceError.
import type { z } from 'zod';
import { fetch as hostFetch } from '../host';
import { resolveAccountServiceConfig, resolveTrustedAccountUrl, type AccountServiceConfig } from './config';
import { AccountApiError, normalizeAccountApiError, toAccountServiceError } from './errors';
import {
  deleteRequestSchema,
  deletionVerificationReplySchema,
  emptyRequestSchema,
  exchangeReplySchema,
  exchangeRequestSchema,
  meReplySchema,
  okReplySchema,
  passwordRequestSchema,
  profileReplySchema,
  profileRequestSchema,
  resendReplySchema,
  sessionReplySchema,
  ticketReplySchema,
} from './schemas';

export const ACCOUNT_REQUEST_TIMEOUT_MS = 30_000;

export type FetchLike = (input: string, init: RequestInit) => Promise<Response>;

let fetchImpl: FetchLike = (input, init) => hostFetch(input, init);

/** Tests send the account requests elsewhere; null restores the host's fetch. */
export function setAccountFetchForTests(fetch: FetchLike | null): void {
  fetchImpl = fetch ?? ((input, init) => hostFetch(input, init));
}

interface RequestSpec<Reply> {
  method: 'GET' | 'POST' | 'PATCH' | 'DELETE';
  path: string;
  reply: z.ZodType<Reply>;
  body?: unknown;
  bodySchema?: z.ZodType;
  authorized: boolean;
}

async function send<Reply>(config: AccountServiceConfig, token: string | null, spec: RequestSpec<Reply>): Promise<Reply> {
  // A body that does not fit raises the schema error itself, before any request.
  const body = spec.bodySchema ? spec.bodySchema.parse(spec.body) : undefined;
  const url = resolveTrustedAccountUrl(config.apiBaseUrl, spec.path);
  const headers = new Headers();
  if (spec.authorized && token) headers.set('authorization', `Bearer ${token}`);
  if (body !== undefined && !headers.has('content-type')) headers.set('content-type', 'application/json');

  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, ACCOUNT_REQUEST_TIMEOUT_MS);
  let response: Response;
  try {
    response = await fetchImpl(url.toString(), {
      method: spec.method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: controller.signal,
    });
  } catch (cause) {
    const message = timedOut ? 'Account API request timed out.' : 'Account API request failed.';
    throw new AccountApiError('network', { kind: 'network' }, message, cause);
  } finally {
    // Only the head is timed: reading the body is not.
    clearTimeout(timer);
  }

  const text = await response.text();
  let parsed: unknown = undefined;
  let parseFailed = false;
  if (text.trim() !== '') {
    try {
      parsed = JSON.parse(text);
    } catch {
      parseFailed = true;
    }
  }
  if (response.status < 200 || response.status > 299) {
    const normalized = normalizeAccountApiError({
      body: parseFailed ? undefined : parsed,
      headers: response.headers,
      status: response.status,
    });
    throw new AccountApiError('api', normalized, normalized.message ?? 'Account API request failed.');
  }
  if (parseFailed) {
    throw new AccountApiError('validation', { kind: 'unknown', status: response.status }, 'Account API returned invalid JSON.');
  }
  const checked = spec.reply.safeParse(parsed);
  if (!checked.success) {
    throw new AccountApiError('validation', { kind: 'unknown', status: response.status }, 'Account API response shape is invalid.', checked.error);
  }
  return checked.data;
}

async function run<Reply>(config: AccountServiceConfig | undefined, token: string | null, spec: RequestSpec<Reply>): Promise<Reply> {
  try {
    return await send(config ?? resolveAccountServiceConfig(), token, spec);
  } catch (error) {
    throw toAccountServiceError(error);
  }
}

export interface ExchangeInput {
  code: string;
  codeVerifier: string;
  machineLabel?: string;
  machinePlatform: 'windows' | 'macos' | 'linux';
}

/** One client per call: a configuration and, where needed, the session token. */
export function createAccountApiClient(options: { config?: AccountServiceConfig; sessionToken?: string | null } = {}) {
  const token = options.sessionToken ?? null;
  const call = <Reply>(spec: RequestSpec<Reply>) => run(options.config, token, spec);
  return {
    exchangeDesktopAuth: (input: ExchangeInput) =>
      call({
        method: 'POST',
        path: '/api/v1/desktop-auth/exchange',
        body: input,
        bodySchema: exchangeRequestSchema,
        reply: exchangeReplySchema,
        authorized: false,
      }),
    getDesktopSession: () => call({ method: 'GET', path: '/api/v1/desktop-auth/session', reply: sessionReplySchema, authorized: true }),
    signOutDesktopSession: () => call({ method: 'DELETE', path: '/api/v1/desktop-auth/session', reply: okReplySchema, authorized: true }),
    createWebLoginTicket: () =>
      call({ method: 'POST', path: '/api/v1/desktop-auth/web-login-ticket', reply: ticketReplySchema, authorized: true }),
    getAccountMe: () => call({ method: 'GET', path: '/api/v1/account/me', reply: meReplySchema, authorized: true }),
    updateAccountProfile: (input: { name: string }) =>
      call({ method: 'PATCH', path: '/api/v1/account/profile', body: input, bodySchema: profileRequestSchema, reply: profileReplySchema, authorized: true }),
    changeAccountPassword: (input: { currentPassword: string; newPassword: string }) =>
      call({ method: 'POST', path: '/api/v1/account/password', body: input, bodySchema: passwordRequestSchema, reply: okReplySchema, authorized: true }),
    resendAccountEmailVerification: () =>
      call({
        method: 'POST',
        path: '/api/v1/account/email-verification',
        body: {},
        bodySchema: emptyRequestSchema,
        reply: resendReplySchema,
        authorized: true,
      }),
    requestAccountDeletionVerification: () =>
      call({
        method: 'POST',
        path: '/api/v1/account/delete-verification',
        body: {},
        bodySchema: emptyRequestSchema,
        reply: deletionVerificationReplySchema,
        authorized: true,
      }),
    deleteAccount: (input: { verificationCode: string }) =>
      call({ method: 'DELETE', path: '/api/v1/account/me', body: input, bodySchema: deleteRequestSchema, reply: okReplySchema, authorized: true }),
  };
}

export type AccountApiClient = ReturnType<typeof createAccountApiClient>;
