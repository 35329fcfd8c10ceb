// The message text of any error value, including the host's network-policy
// refusals ({kind: "NetworkPermissionBlocked", reason, initialUrl, blockedUrl}).

interface SafeUrlParts {
  scheme?: unknown;
  host?: unknown;
  path?: unknown;
}

export interface NetworkPermissionBlocked {
  kind: 'NetworkPermissionBlocked';
  reason?: string;
  initialUrl?: SafeUrlParts;
  blockedUrl?: SafeUrlParts;
}

export function isNetworkPermissionBlocked(value: unknown): value is NetworkPermissionBlocked {
  return typeof value === 'object' && value !== null && (value as { kind?: unknown }).kind === 'NetworkPermissionBlocked';
}

function urlText(parts: SafeUrlParts | undefined): string {
  const host = String(parts?.host ?? '');
  const path = String(parts?.path ?? '');
  const scheme = String(parts?.scheme ?? 'unknown');
  return scheme === 'unknown' ? `${host}${path}` : `${scheme}://${host}${path}`;
}

export function formatNetworkPermissionBlocked(error: NetworkPermissionBlocked): string {
  if (error.reason === 'redirect-url-not-allowed') {
    return [
      'Network request was blocked by the native network policy after a redirect.',
      `Request: ${urlText(error.initialUrl)}`,
      `Redirected to: ${urlText(error.blockedUrl)}`,
    ].join('\n');
  }
  return ['Network request was blocked by the native network policy.', `Request: ${urlText(error.blockedUrl)}`].join('\n');
}

export function describeErrorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (isNetworkPermissionBlocked(error)) return formatNetworkPermissionBlocked(error);
  if (typeof error === 'object' && error !== null && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}
