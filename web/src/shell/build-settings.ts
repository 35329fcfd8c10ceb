// Values fixed when the program is built (CMake cache options passed to Vite
// as VITE_* variables by the build). Development builds fall back to local
// addresses; nothing here is a secret.

interface BuildEnv {
  VITE_PUBLIC_API_URL?: string;
  VITE_ANALYTICS_ENDPOINT?: string;
  VITE_ANALYTICS_PROJECT_TOKEN?: string;
}

function env(): BuildEnv {
  return ((import.meta as unknown as { env?: BuildEnv }).env ?? {}) as BuildEnv;
}

function setting(value: string | undefined, fallback: string): string {
  const trimmed = value?.trim();
  return trimmed ? trimmed : fallback;
}

export const DEV_PUBLIC_API_URL = 'http://127.0.0.1:8787';

/** Base URL of the maker's web service (reports, account). */
export function publicApiUrl(): string {
  return setting(env().VITE_PUBLIC_API_URL, DEV_PUBLIC_API_URL);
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
