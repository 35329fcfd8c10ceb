/// <reference types="vite/client" />
// Origins this build was configured with: the CMake cache options
// VELNOR_PUBLIC_API_URL and VELNOR_PUBLIC_WEBSITE_URL reach Vite as the
// environment variables PUBLIC_API_URL and PUBLIC_WEBSITE_URL. A development
// build (and the tests) falls back to the loopback development origins; a
// production build answers "" for a blank setting, which its users report.

const DEV_API_URL = 'http://127.0.0.1:8787';
const DEV_WEBSITE_URL = 'http://127.0.0.1:4321';

function setting(value: unknown, devDefault: string): string {
  const text = typeof value === 'string' ? value.trim() : '';
  if (text) return text;
  return import.meta.env.DEV ? devDefault : '';
}

/** The account service's origin, or "" when a production build was configured without one. */
export function publicApiUrl(): string {
  return setting(import.meta.env.PUBLIC_API_URL, DEV_API_URL);
}

/** The website's origin, or "" when a production build was configured without one. */
export function publicWebsiteUrl(): string {
  return setting(import.meta.env.PUBLIC_WEBSITE_URL, DEV_WEBSITE_URL);
}
