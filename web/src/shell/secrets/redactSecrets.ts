// Secret redaction for texts that leave an extension's hands or the program:
// error messages, traces, report sections. Keys, tokens, credentials and
// e-mail addresses are replaced; everything else stays as written.

const QUERY_NAMES = [
  'access_token', 'api_key', 'apikey', 'appkey', 'client_id', 'client_secret', 'cookie', 'credential', 'key',
  'secret', 'secret_key', 'secretkey', 'signature', 'sign', 'token',
];

const FIELD_NAMES = [
  'access_token', 'api-key', 'api_key', 'apikey', 'apiKey', 'appKey', 'Authorization', 'authorization', 'client_id',
  'client_secret', 'Cookie', 'cookie', 'credential', 'code', 'email', 'jwt', 'password', 'secret', 'secretKey',
  'signature', 'sign', 'token', 'x-api-key', 'x-goog-api-key',
];

const escape = (name: string) => name.replace(/[-]/g, '\\-');
// Matching ignores case, so each name once.
const alternation = (names: string[]) => [...new Set(names.map((n) => n.toLowerCase()))].map(escape).join('|');

const FIELDS = alternation(FIELD_NAMES);
const BARE_FIELDS = alternation(FIELD_NAMES.filter((n) => n.toLowerCase() !== 'authorization'));

const QUERY_VALUE = new RegExp(String.raw`([?&](?:${alternation(QUERY_NAMES)})=)[^&#\s]*`, 'gi');
const JSON_STRING_MEMBER = new RegExp(String.raw`("(?:${FIELDS})"\s*:\s*")(?:[^"\\]|\\.)*(")`, 'gi');
const AUTHORIZATION_CREDENTIAL = /(Authorization\s*:\s*(?:Bearer|Basic)\s+)[^\s"',;]+/gi;
const QUOTED_VALUE = new RegExp(String.raw`(\b(?:${FIELDS})\s*[=:]\s*)(["'])(?:(?!\2)[^\\]|\\.)*\2`, 'gi');
const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// A bare value ends at a blank, quote, separator or markup; one that an
// earlier step already replaced is left alone.
const bareValue = (replacement: string) =>
  new RegExp(
    String.raw`(^|[^"'\w-])((?:${BARE_FIELDS})\s*[=:]\s*)(?:Bearer\s+)?(?!["'\s]|${escapeRegExp(replacement)})[^\s"',;&}<>]+`,
    'gi',
  );
const USERINFO_PASSWORD = /(\b[a-z][a-z0-9+.-]*:\/\/[^\s/?#:@]*:)[^\s/?#@]+@/gi;
const JWT = /\beyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+/g;
const LOCAL_PART_CHAR = /[A-Za-z0-9._%+-]/;
const DOMAIN = /^[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}/;

// Scans from each "@" outwards, so a long text without addresses costs one pass.
function redactEmails(text: string, replacement: string): string {
  let out = '';
  let copied = 0;
  for (let at = text.indexOf('@'); at >= 0; at = text.indexOf('@', at + 1)) {
    let start = at;
    while (start > copied && LOCAL_PART_CHAR.test(text[start - 1])) start -= 1;
    const domain = DOMAIN.exec(text.slice(at + 1, at + 256));
    if (start === at || !domain) continue;
    out += text.slice(copied, start) + replacement;
    copied = at + 1 + domain[0].length;
    at = copied - 1;
  }
  return out + text.slice(copied);
}

export const DEFAULT_REPLACEMENT = '[redacted]';

/** The text with its secrets replaced; never fails. */
export function redactSecrets(text: string, replacement: string = DEFAULT_REPLACEMENT): string {
  if (typeof text !== 'string' || text === '') return typeof text === 'string' ? text : '';
  const replaced = text
    .replace(QUERY_VALUE, (_m, kept: string) => `${kept}${replacement}`)
    .replace(JSON_STRING_MEMBER, (_m, open: string, close: string) => `${open}${replacement}${close}`)
    .replace(AUTHORIZATION_CREDENTIAL, (_m, kept: string) => `${kept}${replacement}`)
    .replace(QUOTED_VALUE, (_m, kept: string, quote: string) => `${kept}${quote}${replacement}${quote}`)
    .replace(bareValue(replacement), (_m, before: string, kept: string) => `${before}${kept}${replacement}`)
    .replace(USERINFO_PASSWORD, (_m, kept: string) => `${kept}${replacement}@`)
    .replace(JWT, replacement);
  return redactEmails(replaced, replacement);
}
