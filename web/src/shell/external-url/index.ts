// Links leaving the program: a link is cleaned, its scheme checked against
// what the caller may open, and only then handed to the host, which checks
// the scheme again before the desktop's default handler opens it.
import { sanitizeUrl } from '@braintree/sanitize-url';

import { invoke } from '../../host';

const SAFE_SCHEMES = new Set(['http', 'https', 'mailto', 'tel']);
const HOST_SCHEMES = new Set([...SAFE_SCHEMES, 'eudic']);
const BLOCKED_SCHEMES = new Set(['javascript', 'data', 'file', 'smb', 'nfs']);
const OPEN_URL_PERMISSION = 'open-url';

export type ExternalUrlRejection = 'empty' | 'invalid-url' | 'blocked-scheme' | 'missing-open-url-permission' | 'scheme-not-allowed';

export type ExternalUrlCheck =
  | { ok: true; url: string; scheme: string; isSafeScheme: boolean }
  | { ok: false; reason: ExternalUrlRejection; scheme?: string };

export interface ExternalUrlOptions {
  permissions?: readonly unknown[];
  requireOpenUrlPermission?: boolean;
}

export function normalizeExternalUrl(text: string): { url: string; scheme: string } | null {
  const trimmed = typeof text === 'string' ? text.trim() : '';
  if (!trimmed) return null;
  // The cleaner decodes entities and percent escapes to see through disguised
  // schemes; it only decides whether the link is safe. The link opened is the
  // one given, normalised by URL, so escapes such as %2B or %26 in a query stay.
  const cleaned = sanitizeUrl(trimmed);
  if (!cleaned || cleaned === 'about:blank') return null;
  const parsed = parseUrl(trimmed);
  const cleanedParsed = parseUrl(cleaned);
  if (!parsed || !cleanedParsed) return null;
  const scheme = schemeOf(parsed);
  if (!/^[a-z][a-z0-9+.-]*$/.test(scheme) || scheme !== schemeOf(cleanedParsed)) return null;
  return { url: parsed.toString(), scheme };
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

function schemeOf(url: URL): string {
  return url.protocol.replace(/:$/, '').trim().toLowerCase();
}

export function classifyExternalUrl(text: string, options: ExternalUrlOptions = {}): ExternalUrlCheck {
  if (typeof text !== 'string' || text.trim() === '') return { ok: false, reason: 'empty' };
  const normalized = normalizeExternalUrl(text);
  if (!normalized) return { ok: false, reason: 'invalid-url' };
  const { url, scheme } = normalized;
  const mayOpen = (options.permissions ?? []).some((p) => typeof p === 'string' && p === OPEN_URL_PERMISSION);
  if (BLOCKED_SCHEMES.has(scheme)) return { ok: false, reason: 'blocked-scheme', scheme };
  if (SAFE_SCHEMES.has(scheme)) {
    if (options.requireOpenUrlPermission === true && !mayOpen) return { ok: false, reason: 'missing-open-url-permission', scheme };
    return { ok: true, url, scheme, isSafeScheme: true };
  }
  if (mayOpen && HOST_SCHEMES.has(scheme)) return { ok: true, url, scheme, isSafeScheme: false };
  if (mayOpen) return { ok: false, reason: 'scheme-not-allowed', scheme };
  return { ok: false, reason: 'missing-open-url-permission', scheme };
}

/** The cleaned link when it may be opened and its scheme is a safe one; else nothing. */
export function getSafeExternalUrl(text: string, options: ExternalUrlOptions = {}): string | null {
  const check = classifyExternalUrl(text, options);
  return check.ok && check.isSafeScheme ? check.url : null;
}

export async function openExternalUrl(text: string, options: ExternalUrlOptions = {}): Promise<void> {
  const check = classifyExternalUrl(text, options);
  if (!check.ok) {
    throw new Error(`External URL rejected: ${check.reason}${check.scheme ? ` (${check.scheme})` : ''}`);
  }
  await invoke('open_external_url', { url: check.url });
}

export function openDefaultBrowser(): Promise<void> {
  return invoke('open_default_browser');
}

export async function searchDefaultBrowser(text: string): Promise<void> {
  const query = typeof text === 'string' ? text.trim() : '';
  if (!query) return;
  await invoke('search_default_browser', { query });
}
