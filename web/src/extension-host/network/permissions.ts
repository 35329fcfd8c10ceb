// An extension's network access, derived from its permissions, and URL checks.

export interface ExtensionNetworkAccess {
  mode: 'deny' | 'unrestricted';
}

export function hasPermission(permissions: readonly string[], name: string): boolean {
  return permissions.includes(name);
}

/** The policy the host applies to the extension's downloads and audio. */
export function networkAccessFromPermissions(permissions: readonly string[]): ExtensionNetworkAccess {
  return { mode: hasPermission(permissions, 'network') ? 'unrestricted' : 'deny' };
}

/** "HTTPS:" -> "https"; null for a text that is no scheme. */
export function normalizeScheme(text: string): string | null {
  const scheme = text.trim().replace(/:$/, '').toLowerCase();
  return /^[a-z][a-z0-9+.-]*$/.test(scheme) ? scheme : null;
}

export function isAllowedNetworkUrl(url: string, schemes: readonly string[] = ['http', 'https']): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  const scheme = normalizeScheme(parsed.protocol);
  return scheme !== null && schemes.includes(scheme);
}
