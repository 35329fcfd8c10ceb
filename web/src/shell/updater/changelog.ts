import type { ReleaseSettings } from '../build-settings';
import { contentLocaleOf } from './policy';

/** The changelog address for an interface language: "/{locale}" in front of the path unless English. */
export function changelogUrl(settings: ReleaseSettings, language: string | null | undefined): string {
  const locale = contentLocaleOf(language);
  const path = settings.pages.changelog.startsWith('/') ? settings.pages.changelog : `/${settings.pages.changelog}`;
  return `${settings.siteUrl}${locale === 'en' ? '' : `/${locale}`}${path}`;
}
