// What the account end-to-end runs share: a gnome-keyring on the session
// bus, the account and website stubs on the origins this build's web UI was
// configured with, a default browser registered in the profile's own XDG
// folders, and a look into the keyring. Each step skips (status 77) with its
// reason when the machine cannot provide it.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startAccountStub } from '../../web/scripts/account-stub.mjs';

// scripts/build's defaults for VELNOR_PUBLIC_API_URL / VELNOR_PUBLIC_WEBSITE_URL.
export const API_PORT = 8787;
export const WEBSITE_PORT = 4321;

export function skip(reason) {
  console.log(`SKIP: ${reason}`);
  process.exit(77);
}

export function startKeyring() {
  for (const tool of ['gnome-keyring-daemon', 'secret-tool']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) skip(`needs ${tool} (packages gnome-keyring, libsecret-tools)`);
  }
  const unlocked = spawnSync('sh', ['-c', 'printf pw | gnome-keyring-daemon --unlock --components=secrets'], { encoding: 'utf8' });
  if (unlocked.status !== 0) skip(`gnome-keyring did not start: ${unlocked.stderr}`);
}

export async function startStubs() {
  try {
    return await startAccountStub({ apiPort: API_PORT, websitePort: WEBSITE_PORT });
  } catch (error) {
    skip(`the account stub needs ports ${API_PORT} and ${WEBSITE_PORT}: ${error.message}`);
  }
}

/**
 * Registers a default browser for http(s) links in `home`: it appends every
 * URL to `home`/browser.log and, with `follow`, fetches it and opens the
 * velnor: link it redirects to with a second launch of `bin`.
 */
export function installBrowser(home, bin, { follow }) {
  const browser = join(home, 'e2e-browser.mjs');
  writeFileSync(
    browser,
    `#!/usr/bin/env node
import { appendFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
const url = process.argv[2];
appendFileSync(${JSON.stringify(join(home, 'browser.log'))}, url + '\\n');
if (${follow}) {
  const response = await fetch(url, { redirect: 'manual' });
  const next = response.headers.get('location');
  if (next && next.startsWith('velnor:')) spawn(${JSON.stringify(bin)}, [next], { stdio: 'ignore', detached: true }).unref();
}
`,
  );
  chmodSync(browser, 0o755);
  mkdirSync(join(home, '.local/share/applications'), { recursive: true });
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(
    join(home, '.local/share/applications/e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E Browser\nExec=${process.execPath} ${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n',
  );
  return join(home, 'browser.log');
}

const NAMESPACE = `direct:${createHash('sha256').update(`direct\nhttp://127.0.0.1:${API_PORT}`).digest('hex')}`;

/** The session token in the keyring, or null. */
export function keyringToken() {
  const found = spawnSync('secret-tool', ['lookup', 'service', 'com.velnor.desktop-auth', 'account', `desktop-session-token:${NAMESPACE}`], {
    encoding: 'utf8',
  });
  return found.status === 0 ? found.stdout : null;
}
