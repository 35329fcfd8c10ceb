// The two origins of the account area, the trusted-URL rule and the secure
// namespace derived from the account service's origin.
import { publicApiUrl, publicWebsiteUrl } from '../shell/build-settings';
import { configurationError } from './errors';

export interface AccountServiceConfig {
  apiBaseUrl: URL;
  websiteBaseUrl: URL;
}

/** The distribution channel of this build. */
export const ACCOUNT_CHANNEL = 'direct';

const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]', '::1']);

export interface ConfigSource {
  apiUrl: string;
  websiteUrl: string;
  production: boolean;
}

function defaultSource(): ConfigSource {
  return { apiUrl: publicApiUrl(), websiteUrl: publicWebsiteUrl(), production: !import.meta.env.DEV };
}

function origin(setting: string, value: string, production: boolean, devDefault: string): URL {
  let text = value.trim();
  if (!text) {
    if (production) throw configurationError(`${setting} must be configured for production builds.`);
    text = devDefault;
  }
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw configurationError(`${setting} must be an http(s) URL.`);
  }
  const secure = url.protocol === 'https:';
  const loopbackHttp = url.protocol === 'http:' && LOOPBACK_HOSTS.has(url.hostname);
  if (!secure && !loopbackHttp) throw configurationError(`${setting} must be an http(s) URL.`);
  return url;
}

export function resolveAccountServiceConfig(source: ConfigSource = defaultSource()): AccountServiceConfig {
  return {
    apiBaseUrl: origin('PUBLIC_API_URL', source.apiUrl, source.production, 'http://127.0.0.1:8787'),
    websiteBaseUrl: origin('PUBLIC_WEBSITE_URL', source.websiteUrl, source.production, 'http://127.0.0.1:4321'),
  };
}

/** `path` resolved on `base`; refuses a result on any other origin. */
export function resolveTrustedAccountUrl(base: URL, path: string): URL {
  const url = new URL(path, base);
  if (url.origin !== base.origin) throw configurationError('Configured account URL escaped its trusted origin.');
  return url;
}

function hex(bytes: ArrayBuffer): string {
  return Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** "{channel}:" + SHA-256 of "{channel}\n{api origin}" in hexadecimal. */
export async function deriveAccountSecureNamespace(config: AccountServiceConfig, channel = ACCOUNT_CHANNEL): Promise<string> {
  const data = new TextEncoder().encode(`${channel}\n${config.apiBaseUrl.origin}`);
  return `${channel}:${hex(await crypto.subtle.digest('SHA-256', data))}`;
}
