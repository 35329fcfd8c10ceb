// Preview states of the account pages for the diagnostic scenario commands.
import type { AccountStateData } from './store';

const SAMPLE_USER = { id: '6f1d2c3b-4a5e-4f60-8b7c-9d0e1f2a3b4c', email: 'mira@example.com', name: 'Mira', image: null };
const SAMPLE_SECURITY = {
  emailVerification: 'unverified' as const,
  emailVerificationResend: { available: true, resendAfter: null },
  localPassword: 'present' as const,
};

function sampleRequest(now: number) {
  return {
    state: 'scenario-state-0000000000000000000000000000',
    codeVerifier: 'scenario-verifier-00000000000000000000000000000000',
    codeChallenge: 'scenarioChallenge000000000000000000000000000'.slice(0, 43),
    createdAt: now,
    expiresAt: now + 600_000,
  };
}

function signedIn(now: number, user = SAMPLE_USER): Partial<AccountStateData> {
  const checkedAt = new Date(now).toISOString();
  return {
    status: 'signedIn',
    user,
    security: SAMPLE_SECURITY,
    checkedAt,
    expiresAt: null,
    displayCache: { user, security: SAMPLE_SECURITY, checkedAt, expiresAt: null },
    nextSessionCheckAfter: now + 300_000,
  };
}

type Tone = 'quiet' | 'ready' | 'warn' | 'danger';

function scenario(state: string, group: 'page' | 'boundary', label: string, tone: Tone, build: (now: number) => Partial<AccountStateData>) {
  return {
    record: {
      id: `desktop.account.${state}`,
      state,
      surface: 'desktop.account',
      group,
      label,
      tone,
      effect: 'write',
      security: 'sensitive',
      actions: ['apply', 'reset'],
      drivers: ['debug.listScenarios', 'debug.applyScenario', 'debug.resetScenario'],
    },
    state: build,
  };
}

export const ACCOUNT_SCENARIOS = [
  scenario('loading', 'page', 'Loading', 'quiet', (now) => ({ status: 'checking', nextSessionCheckAfter: now + 60_000 })),
  scenario('signed-out', 'page', 'Signed out', 'quiet', () => ({ status: 'signedOut' })),
  scenario('pending', 'page', 'Pending', 'ready', (now) => ({ status: 'pending', pendingLogin: sampleRequest(now) })),
  scenario('checking', 'page', 'Checking', 'ready', (now) => ({
    status: 'checking',
    displayCache: { user: SAMPLE_USER, security: SAMPLE_SECURITY, checkedAt: new Date(now).toISOString(), expiresAt: null },
    nextSessionCheckAfter: now + 60_000,
  })),
  scenario('error', 'page', 'Error', 'warn', (now) => ({
    status: 'error',
    error: 'Dev mock: browser sign-in failed. Try again.',
    errorCode: 'INTERNAL_ERROR',
    pendingLogin: sampleRequest(now),
  })),
  scenario('email-unknown', 'boundary', 'Email unknown', 'quiet', (now) =>
    signedIn(now, { ...SAMPLE_USER, email: `a-very-long-mailbox-name-that-keeps-going-and-going.${'x'.repeat(40)}@example.com` }),
  ),
  scenario('security-danger', 'boundary', 'Danger', 'danger', (now) => signedIn(now)),
];
