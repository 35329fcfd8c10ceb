// Redaction of texts that leave the program through a copy button: local
// paths that name the user, and secrets in query strings or key-value lines.

const SENSITIVE_WORD = String.raw`(?:authorization|api[_-]?key|token|secret|password|credential)`;
const SENSITIVE_NAME = String.raw`[A-Za-z0-9_.-]*${SENSITIVE_WORD}[A-Za-z0-9_.-]*`;

const WINDOWS_USER_PATH = /[a-z]:\\+(?:users|documents and settings)\\+[^"'`<>|]*/gi;
const UNIX_HOME_PATH = /(^|[\s"'`=:(])\/(?:Users|home)\/[^"'`<>|]*/g;
const SENSITIVE_QUERY_PARAMETER = new RegExp(
  String.raw`([?&])([^=&#\s"'<>]*${SENSITIVE_WORD}[^=&#\s"'<>]*=)[^&#\s"'<>]*`,
  'gi',
);
const SENSITIVE_KEY_VALUE_LINE = new RegExp(
  String.raw`^(\s*(?:${SENSITIVE_NAME}\.)*(["']?)${SENSITIVE_NAME}\2\s*[:=]\s*)\S.*$`,
  'i',
);

export const LOCAL_PATH_REDACTED = '[LOCAL_PATH_REDACTED]';
export const REDACTED = '[REDACTED]';

function redactLine(line: string): string {
  return line
    .replace(WINDOWS_USER_PATH, LOCAL_PATH_REDACTED)
    .replace(UNIX_HOME_PATH, (_match, before: string) => `${before}${LOCAL_PATH_REDACTED}`)
    .replace(SENSITIVE_QUERY_PARAMETER, (_match, separator: string, name: string) => `${separator}${name}${REDACTED}`)
    .replace(SENSITIVE_KEY_VALUE_LINE, (_match, kept: string) => `${kept}${REDACTED}`);
}

export function redactSensitiveText(text: string): string {
  return text.split(/\r?\n/).map(redactLine).join('\n');
}
