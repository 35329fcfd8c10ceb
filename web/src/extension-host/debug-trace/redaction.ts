// Redaction for the debug trace: by key for objects and headers, by name for
// query parameters and form fields, and the secret rule for texts.
import { redactSecrets } from '../../shell/secrets/redactSecrets';

export const REDACTED = '[REDACTED]';
export const MAX_TEXT_CHARS = 4000;
export const MAX_KEY_DEPTH = 8;

const SECRET_KEYS = new Set([
  'accesskey', 'accesstoken', 'apikey', 'appid', 'appkey', 'authorization', 'clientid', 'clientsecret', 'cookie',
  'credential', 'password', 'proxyauthorization', 'secret', 'secretaccesskey', 'secretkey', 'sessionid', 'signature',
  'sign', 'token', 'xapikey', 'xgoogapikey',
]);
const SECRET_QUERY_PARTS = ['token', 'secret', 'key', 'password'];
const SECRET_FIELD_PARTS = [...SECRET_QUERY_PARTS, 'authorization', 'cookie'];

export const normalizeKey = (key: string) => key.replace(/[^A-Za-z0-9]/g, '').toLowerCase();
const containsAny = (name: string, parts: string[]) => parts.some((part) => normalizeKey(name).includes(part));

export function cutText(text: string, max = MAX_TEXT_CHARS): string {
  return text.length > max ? `${text.slice(0, max)}…` : text;
}

export function redactText(text: string): string {
  return cutText(redactSecrets(text, REDACTED));
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (!value || typeof value !== 'object') return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/**
 * A copy with every member under a secret key replaced, down to eight levels;
 * an object or array deeper than that is replaced whole, as it was not searched.
 */
export function redactByKey(value: unknown, depth = 0): unknown {
  const nested = Array.isArray(value) || isPlainObject(value);
  if (!nested) return value;
  if (depth > MAX_KEY_DEPTH) return REDACTED;
  if (Array.isArray(value)) return value.map((item) => redactByKey(item, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [key, member] of Object.entries(value as Record<string, unknown>)) {
    out[key] = SECRET_KEYS.has(normalizeKey(key)) ? REDACTED : redactByKey(member, depth + 1);
  }
  return out;
}

/** Lower-case names to values; secret names, and names that look secret, read "[REDACTED]". */
export function redactHeaders(headers: Iterable<[string, string]>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of headers) {
    const lower = name.toLowerCase();
    const secret = SECRET_KEYS.has(normalizeKey(lower)) || containsAny(lower, SECRET_FIELD_PARTS);
    out[lower] = secret ? REDACTED : value;
  }
  return out;
}

export function redactFieldValue(name: string, value: string): string {
  return containsAny(name, SECRET_FIELD_PARTS) ? REDACTED : cutText(value);
}

/** The URL with secret query values and a user-info password replaced; names stay as written. */
export function redactUrl(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return redactText(url);
  }
  if (parsed.password) parsed.password = 'REDACTED';
  let text = parsed.href.replace(/:REDACTED@/, `:${REDACTED}@`);
  if (parsed.search.length > 1) {
    const query = parsed.search.slice(1);
    const redacted = query
      .split('&')
      .map((pair) => {
        const eq = pair.indexOf('=');
        const rawName = eq < 0 ? pair : pair.slice(0, eq);
        let name = rawName;
        try {
          name = decodeURIComponent(rawName.replace(/\+/g, ' '));
        } catch {
          // A name with a broken escape is judged as written.
        }
        return containsAny(name, SECRET_QUERY_PARTS) ? `${rawName}=${REDACTED}` : pair;
      })
      .join('&');
    text = text.replace(`?${query}`, `?${redacted}`);
  }
  return text;
}
