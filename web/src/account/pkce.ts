// The pending browser sign-in: a random state and a PKCE verifier with its
// S256 challenge, valid for 600 s.
import type { PendingLogin } from './schemas';

export const PENDING_LOGIN_TTL_MS = 600_000;

export function base64Url(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function randomBase64Url(length: number): string {
  return base64Url(crypto.getRandomValues(new Uint8Array(length)));
}

export async function codeChallengeFor(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64Url(new Uint8Array(digest));
}

export async function createPendingLogin(now = Date.now()): Promise<PendingLogin> {
  const codeVerifier = randomBase64Url(64);
  return {
    state: randomBase64Url(32),
    codeVerifier,
    codeChallenge: await codeChallengeFor(codeVerifier),
    createdAt: now,
    expiresAt: now + PENDING_LOGIN_TTL_MS,
  };
}

export function isPendingLoginExpired(pending: PendingLogin, now = Date.now()): boolean {
  return pending.expiresAt <= now;
}
