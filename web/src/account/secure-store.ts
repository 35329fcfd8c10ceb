// The session token and the web-login ticket in the desktop's credential
// store, through the host's six account commands. Rejections pass unchanged.
import { invoke } from '../host';
import { deriveAccountSecureNamespace, resolveAccountServiceConfig } from './config';
import { storedTicketSchema, type WebLoginTicket } from './schemas';

async function namespaceOrDefault(namespace?: string): Promise<string> {
  return namespace ?? deriveAccountSecureNamespace(resolveAccountServiceConfig());
}

export async function getDesktopSessionToken(namespace?: string): Promise<string | null> {
  const token = await invoke<string | null>('account_secure_token_get', { namespace: await namespaceOrDefault(namespace) });
  return typeof token === 'string' ? token : null;
}

export async function setDesktopSessionToken(token: string, namespace?: string): Promise<void> {
  await invoke('account_secure_token_set', { namespace: await namespaceOrDefault(namespace), token });
}

export async function clearDesktopSessionToken(namespace?: string): Promise<void> {
  await invoke('account_secure_token_clear', { namespace: await namespaceOrDefault(namespace) });
}

/** The stored ticket; a stored text that is not a ticket record is removed and reads as null. */
export async function readWebLoginTicket(namespace?: string): Promise<WebLoginTicket | null> {
  const ns = await namespaceOrDefault(namespace);
  const text = await invoke<string | null>('account_web_login_ticket_get', { namespace: ns });
  if (typeof text !== 'string' || text === '') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    value = undefined;
  }
  const parsed = storedTicketSchema.safeParse(value);
  if (parsed.success) return parsed.data;
  await invoke('account_web_login_ticket_clear', { namespace: ns });
  return null;
}

export async function saveWebLoginTicket(ticket: WebLoginTicket, namespace?: string): Promise<void> {
  const record = storedTicketSchema.parse(ticket);
  const text = JSON.stringify({ ticket: record.ticket, expiresAt: record.expiresAt });
  await invoke('account_web_login_ticket_set', { namespace: await namespaceOrDefault(namespace), ticket: text });
}

export async function clearWebLoginTicket(namespace?: string): Promise<void> {
  await invoke('account_web_login_ticket_clear', { namespace: await namespaceOrDefault(namespace) });
}

/** True while the ticket's expiry is more than 5 s away. */
export function isWebLoginTicketFresh(ticket: WebLoginTicket, now = Date.now()): boolean {
  return Date.parse(ticket.expiresAt) - 5_000 > now;
}
