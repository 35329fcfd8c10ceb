/// <reference types="vite/client" />
// Values fixed when the program is built. The CMake cache options
// VELNOR_PUBLIC_API_URL and VELNOR_PUBLIC_WEBSITE_URL reach Vite as
// PUBLIC_API_URL and PUBLIC_WEBSITE_URL: a development build (and the tests)
// falls back to the loopback development origins, a production build answers
// "" for a blank setting, which its users are told. The release host and the
// analytics settings come as VITE_* variables. Nothing here is a secret.

interface BuildEnv {
  PUBLIC_API_URL?: string;
  PUBLIC_WEBSITE_URL?: string;
  VITE_ANALYTICS_ENDPOINT?: string;
  VITE_ANALYTICS_PROJECT_TOKEN?: string;
  VITE_UPDATE_HOST?: string;
  VITE_SITE_URL?: string;
  VITE_GITHUB_URL?: string;
  VITE_TELEGRAM_URL?: string;
  VITE_X_URL?: string;
  VITE_FAVICON_SERVICE_A_HOST?: string;
  VITE_FAVICON_SERVICE_B_HOST?: string;
}

export const DEV_PUBLIC_API_URL = 'http://127.0.0.1:8787';
const DEV_WEBSITE_URL = 'http://127.0.0.1:4321';

// Read as `import.meta.env` itself: the build and the test runner replace that expression.
function env(): BuildEnv {
  return (import.meta.env ?? {}) as unknown as BuildEnv;
}

function setting(value: unknown, fallback: string): string {
  const text = typeof value === 'string' ? value.trim() : '';
  return text ? text : fallback;
}

function origin(value: unknown, devDefault: string): string {
  return setting(value, import.meta.env.DEV ? devDefault : '');
}

/** The maker's web service (account, feedback reports), or "" when a production build was configured without one. */
export function publicApiUrl(): string {
  return origin(env().PUBLIC_API_URL, DEV_PUBLIC_API_URL);
}

/** The website's origin, or "" when a production build was configured without one. */
export function publicWebsiteUrl(): string {
  return origin(env().PUBLIC_WEBSITE_URL, DEV_WEBSITE_URL);
}

/**
 * Joins a path to a base URL; fails when the result leaves the base URL's
 * origin (a path such as "//elsewhere" or an absolute URL).
 */
export function joinApiUrl(base: string, path: string): string {
  const baseUrl = new URL(base);
  const prefix = baseUrl.pathname.endsWith('/') ? baseUrl.pathname : `${baseUrl.pathname}/`;
  const joined = new URL(path.replace(/^\/+/, ''), new URL(prefix, baseUrl.origin));
  if (joined.origin !== baseUrl.origin) throw new Error(`URL leaves the API origin: ${path}`);
  return joined.toString();
}

/**
 * The analytics service's ingestion endpoint and project token; both empty
 * unless the build sets them, and then analytics never starts.
 */
export function analyticsSettings(): { endpoint: string; projectToken: string } {
  return { endpoint: setting(env().VITE_ANALYTICS_ENDPOINT, ''), projectToken: setting(env().VITE_ANALYTICS_PROJECT_TOKEN, '') };
}

export const DEFAULT_UPDATE_HOST = 'https://downloads.velnor.invalid';
export const DEFAULT_SITE_URL = 'https://velnor.invalid';

/** Release host, web site pages and community links. */
export interface ReleaseSettings {
  releaseHost: string;
  siteUrl: string;
  pages: { home: string; download: string; changelog: string };
  links: { github: string; telegram: string; x: string };
}

/** The release host is VELNOR_UPDATE_HOST, the same value the host and the CSP use. */
export function releaseSettings(): ReleaseSettings {
  const siteUrl = setting(env().VITE_SITE_URL, DEFAULT_SITE_URL).replace(/\/+$/, '');
  return {
    releaseHost: setting(env().VITE_UPDATE_HOST, DEFAULT_UPDATE_HOST),
    siteUrl,
    pages: { home: `${siteUrl}/`, download: `${siteUrl}/download`, changelog: '/changelog' },
    // The community pages are the maker's to name; until a build does, the site's own pages stand in.
    links: {
      github: setting(env().VITE_GITHUB_URL, `${siteUrl}/github`),
      telegram: setting(env().VITE_TELEGRAM_URL, `${siteUrl}/telegram`),
      x: setting(env().VITE_X_URL, `${siteUrl}/x`),
    },
  };
}

/** The hosts of the two public favicon services the site icons fall back on. */
export function faviconServiceHosts(): { serviceA: string; serviceB: string } {
  return {
    serviceA: setting(env().VITE_FAVICON_SERVICE_A_HOST, 't2.gstatic.com'),
    serviceB: setting(env().VITE_FAVICON_SERVICE_B_HOST, 'icons.duckduckgo.com'),
  };
}
