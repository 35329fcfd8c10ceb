// The maker's update policy: its form, its validation and what it does to an
// offered update.
export const POLICY_LEVELS = ['normal', 'important', 'security', 'required', 'blocked'] as const;
export type PolicyLevel = (typeof POLICY_LEVELS)[number];
export const CONTENT_LOCALES = ['en', 'zh-hans', 'zh-hant', 'ja', 'ko'] as const;
export type ContentLocale = (typeof CONTENT_LOCALES)[number];
export type LocalizedText = Record<ContentLocale, string>;

export const MIN_CHECK_AFTER_MS = 900_000;
export const MAX_CHECK_AFTER_MS = 86_400_000;
export const BLOCKED_FALLBACK_REASON = 'This version cannot update safely through the automatic updater.';

export interface UpdatePolicy {
  level: PolicyLevel;
  targetVersion?: string;
  checkAfterMs?: number;
  manualUrl?: string;
  title?: LocalizedText;
  message?: LocalizedText;
}

export type PolicyStatus = 'loaded' | 'invalid' | 'missing' | 'failed' | 'skipped';

export interface PolicyResult {
  status: PolicyStatus;
  url: string | null;
  policy: UpdatePolicy | null;
  error: string | null;
  track?: string;
}

function isLocalizedText(value: unknown): value is LocalizedText {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const keys = Object.keys(value);
  return (
    keys.length === CONTENT_LOCALES.length &&
    CONTENT_LOCALES.every((locale) => typeof (value as Record<string, unknown>)[locale] === 'string' && (value as Record<string, string>)[locale] !== '')
  );
}

// The form check: the first problem, or null.
function formProblem(raw: unknown): string | null {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return 'policy is not an object';
  const p = raw as Record<string, unknown>;
  for (const key of ['targetVersion', 'level', 'manualUrl', 'expiresAt'] as const) {
    if (p[key] !== undefined && typeof p[key] !== 'string') return `${key} is not a text`;
  }
  if (p.checkAfterMs !== undefined && !(Number.isInteger(p.checkAfterMs) && (p.checkAfterMs as number) > 0)) {
    return 'checkAfterMs is not a positive integer';
  }
  for (const key of ['title', 'message'] as const) {
    if (p[key] !== undefined && !isLocalizedText(p[key])) return `${key} is not a text in every content locale`;
  }
  return null;
}

function hostOf(url: string): string | null {
  try {
    return new URL(url).host;
  } catch {
    return null;
  }
}

/** Validates a fetched policy at time `now`; the cleaned policy comes back even when invalid. */
export function validatePolicy(raw: unknown, url: string, now: Date, firstParty: { siteUrl: string; releaseHost: string }): PolicyResult {
  const problem = formProblem(raw);
  if (problem) return { status: 'invalid', url, policy: null, error: problem || 'invalid policy' };
  const p = raw as Record<string, unknown>;
  if (typeof p.expiresAt === 'string') {
    const expires = Date.parse(p.expiresAt);
    if (Number.isNaN(expires)) return { status: 'invalid', url, policy: null, error: 'invalid expiresAt' };
    if (expires <= now.getTime()) return { status: 'missing', url, policy: null, error: null };
  }
  const faults: string[] = [];
  let level: PolicyLevel = 'normal';
  if (typeof p.level === 'string') {
    if ((POLICY_LEVELS as readonly string[]).includes(p.level)) level = p.level as PolicyLevel;
    else faults.push(`unknown level "${p.level}"`);
  }
  const policy: UpdatePolicy = { level };
  if (typeof p.targetVersion === 'string') policy.targetVersion = p.targetVersion;
  if (typeof p.checkAfterMs === 'number') {
    if (p.checkAfterMs < MIN_CHECK_AFTER_MS || p.checkAfterMs > MAX_CHECK_AFTER_MS) faults.push(`checkAfterMs out of range: ${p.checkAfterMs}`);
    else policy.checkAfterMs = p.checkAfterMs;
  }
  if (typeof p.manualUrl === 'string') {
    let ok = false;
    try {
      const parsed = new URL(p.manualUrl);
      ok = parsed.protocol === 'https:' && (parsed.host === hostOf(firstParty.siteUrl) || parsed.host === hostOf(firstParty.releaseHost));
    } catch {
      ok = false;
    }
    if (ok) policy.manualUrl = p.manualUrl;
    else faults.push(`manualUrl is not first-party: ${p.manualUrl}`);
  }
  if (p.title !== undefined) policy.title = p.title as LocalizedText;
  if (p.message !== undefined) policy.message = p.message as LocalizedText;
  return { status: faults.length ? 'invalid' : 'loaded', url, policy, error: faults.length ? faults.join('; ') : null };
}

/** The content locale of an interface language. */
export function contentLocaleOf(language: string | null | undefined): ContentLocale {
  switch (language) {
    case 'zh-Hans':
      return 'zh-hans';
    case 'zh-Hant':
      return 'zh-hant';
    case 'ja':
      return 'ja';
    case 'ko':
      return 'ko';
    default:
      return 'en';
  }
}

export function localizedPolicyText(text: LocalizedText | undefined, language: string | null | undefined): string | undefined {
  if (!text) return undefined;
  return text[contentLocaleOf(language)] ?? text.en;
}
