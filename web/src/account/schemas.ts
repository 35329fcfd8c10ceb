// Records exchanged with the account service and kept locally, as zod schemas.
import { z } from 'zod';

const isoTimestamp = z.iso.datetime({ offset: false });
const BASE64URL_VERIFIER = /^[A-Za-z0-9_.~-]{43,128}$/;

export const userSchema = z.object({
  id: z.uuid(),
  email: z.email(),
  name: z.string(),
  image: z.string().url().nullable(),
});
export type AccountUser = z.infer<typeof userSchema>;

export const securitySchema = z.object({
  emailVerification: z.enum(['verified', 'unverified', 'unknown']),
  emailVerificationResend: z.object({ available: z.boolean(), resendAfter: isoTimestamp.nullable() }),
  localPassword: z.enum(['present', 'absent', 'unknown']),
});
export type AccountSecurity = z.infer<typeof securitySchema>;

export const errorBodySchema = z.object({
  error: z.object({
    code: z.string().min(1),
    message: z.string().optional(),
    details: z.unknown().optional(),
    resendAfter: isoTimestamp.optional(),
  }),
});
export type AccountErrorBody = z.infer<typeof errorBodySchema>;

export const DESKTOP_AUTH_ERROR_CODES = [
  'BAD_REQUEST',
  'UNAUTHENTICATED',
  'INVALID_AUTHORIZATION',
  'INVALID_CODE',
  'CODE_ALREADY_USED',
  'CODE_EXPIRED',
  'PKCE_VERIFICATION_FAILED',
  'SESSION_NOT_FOUND',
  'INVALID_WEB_LOGIN_TICKET',
  'WEB_LOGIN_TICKET_EXPIRED',
  'WEB_LOGIN_TICKET_REVOKED',
  'MACHINE_LABEL_TOO_LONG',
  'INTERNAL_ERROR',
] as const;
export type DesktopAuthErrorCode = (typeof DESKTOP_AUTH_ERROR_CODES)[number];

export const pendingLoginSchema = z.object({
  state: z.string().min(16).max(256),
  codeVerifier: z.string().regex(BASE64URL_VERIFIER),
  codeChallenge: z.string().regex(/^[A-Za-z0-9_-]{43}$/),
  createdAt: z.number().int().nonnegative(),
  expiresAt: z.number().int().nonnegative(),
});
export type PendingLogin = z.infer<typeof pendingLoginSchema>;

export const displayCacheSchema = z.object({
  user: userSchema,
  security: securitySchema.nullable().optional(),
  checkedAt: isoTimestamp,
  expiresAt: isoTimestamp.nullable(),
});
export type DisplayCache = z.infer<typeof displayCacheSchema>;

export const storedTicketSchema = z.object({ ticket: z.string().min(1), expiresAt: isoTimestamp });
export type WebLoginTicket = z.infer<typeof storedTicketSchema>;

// Requests: trimmed fields are sent trimmed.
export const exchangeRequestSchema = z.object({
  code: z.string().trim().min(1).max(256),
  codeVerifier: z.string().regex(BASE64URL_VERIFIER),
  machineLabel: z.string().trim().max(80).optional(),
  machinePlatform: z.enum(['windows', 'macos', 'linux']),
});
export const profileRequestSchema = z.strictObject({ name: z.string().trim().min(1).max(100) });
export const passwordRequestSchema = z.strictObject({
  currentPassword: z.string().min(1).max(128),
  newPassword: z.string().min(8).max(128),
});
export const emptyRequestSchema = z.strictObject({});
export const deleteRequestSchema = z.strictObject({ verificationCode: z.string().trim().regex(/^\d{6}$/) });

// Replies.
export const exchangeReplySchema = z
  .object({
    desktop_session_token: z.string().min(1),
    web_login_ticket: z.string().min(1).optional(),
    web_login_ticket_expires_at: isoTimestamp.optional(),
    user: userSchema,
    checkedAt: isoTimestamp,
    expiresAt: isoTimestamp,
  })
  .refine((reply) => (reply.web_login_ticket === undefined) === (reply.web_login_ticket_expires_at === undefined), {
    message: 'web_login_ticket and web_login_ticket_expires_at come together',
  });
export const sessionReplySchema = z.object({
  authenticated: z.boolean(),
  user: userSchema.nullable(),
  checkedAt: isoTimestamp,
  expiresAt: isoTimestamp.nullable(),
});
export const okReplySchema = z.object({ ok: z.literal(true) });
export const ticketReplySchema = z.object({ web_login_ticket: z.string().min(1), web_login_ticket_expires_at: isoTimestamp });
export const meReplySchema = z.object({ user: userSchema, security: securitySchema });
export const profileReplySchema = z.object({ user: userSchema });
export const resendReplySchema = z.object({ ok: z.literal(true), resendAfter: isoTimestamp });
export const deletionVerificationReplySchema = z.object({ ok: z.literal(true), resendAfter: isoTimestamp, expiresAt: isoTimestamp });
