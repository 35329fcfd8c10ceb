// Messages for network failures, including the host's refusal of a URL that
// the extension's network policy does not allow.

export interface SafeUrlParts {
  scheme: string;
  host: string;
  path: string;
}

export interface NetworkPermissionBlockedError {
  kind: 'NetworkPermissionBlocked';
  reason: 'initial-url-not-allowed' | 'redirect-url-not-allowed' | string;
  initialUrl: SafeUrlParts;
  blockedUrl: SafeUrlParts;
}

export function isNetworkPermissionBlocked(value: unknown): value is NetworkPermissionBlockedError {
  return !!value && typeof value === 'object' && (value as { kind?: unknown }).kind === 'NetworkPermissionBlocked';
}

/** Scheme, host (with port) and path of a URL; never its query or credentials. */
export function urlParts(url: string): SafeUrlParts {
  try {
    const parsed = new URL(url);
    return { scheme: parsed.protocol.replace(/:$/, ''), host: parsed.host, path: parsed.pathname || '/' };
  } catch {
    return { scheme: 'unknown', host: 'invalid-url', path: '' };
  }
}

function partsText(parts: SafeUrlParts): string {
  return parts.scheme === 'unknown' ? `${parts.host}${parts.path}` : `${parts.scheme}://${parts.host}${parts.path}`;
}

export function formatNetworkPermissionBlocked(error: NetworkPermissionBlockedError): string {
  if (error.reason === 'redirect-url-not-allowed') {
    return [
      'Network request was blocked by the native network policy after a redirect.',
      `Request: ${partsText(error.initialUrl)}`,
      `Redirected to: ${partsText(error.blockedUrl)}`,
    ].join('\n');
  }
  return ['Network request was blocked by the native network policy.', `Request: ${partsText(error.blockedUrl)}`].join(
    '\n',
  );
}

export function networkErrorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (isNetworkPermissionBlocked(error)) return formatNetworkPermissionBlocked(error);
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}
