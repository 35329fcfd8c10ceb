// What the account end-to-end runs share: a gnome-keyring on the session
// bus (or a daemon of the test's own that it stops and starts again), the
// account and website stubs on the origins this build's web UI was
// configured with, a default browser registered in the profile's own XDG
// folders, a look into the keyring, and clicks on the account page. Each
// step skips (status 77) with its reason when the machine cannot provide it.
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startAccountStub } from '../../web/scripts/account-stub.mjs';
import { bus } from './services.mjs';

// scripts/build's defaults for VELNOR_PUBLIC_API_URL / VELNOR_PUBLIC_WEBSITE_URL.
export const API_PORT = 8787;
export const WEBSITE_PORT = 4321;

export function skip(reason) {
  console.log(`SKIP: ${reason}`);
  process.exit(77);
}

function requireKeyringTools() {
  for (const tool of ['gnome-keyring-daemon', 'secret-tool', 'dbus-send']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) skip(`needs ${tool} (packages gnome-keyring, libsecret-tools, dbus)`);
  }
}

export function startKeyring() {
  requireKeyringTools();
  const unlocked = spawnSync('sh', ['-c', 'printf pw | gnome-keyring-daemon --unlock --components=secrets'], { encoding: 'utf8' });
  if (unlocked.status !== 0) skip(`gnome-keyring did not start: ${unlocked.stderr}`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function callBus(method, ...args) {
  return spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', `org.freedesktop.DBus.${method}`, ...args], {
    encoding: 'utf8',
  });
}

/** Whether a program owns the Secret Service name on this session bus. */
export function keyringOnBus() {
  return callBus('NameHasOwner', 'string:org.freedesktop.secrets').stdout?.includes('boolean true') ?? false;
}

/**
 * Keeps the session bus from starting a keyring on demand: a service file in
 * the bus's run-time folder (which wins over the system's) names a program
 * that fails. The keyring is then only there while the test runs one.
 */
export function blockKeyringActivation() {
  requireKeyringTools();
  const folder = join(process.env.XDG_RUNTIME_DIR, 'dbus-1/services');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'org.freedesktop.secrets.service'), '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n');
  const reloaded = callBus('ReloadConfig');
  if (reloaded.status !== 0) skip(`the session bus did not reload its service files: ${reloaded.stderr}`);
}

async function until(what, condition, ms) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/**
 * A keyring daemon of the test's own, unlocked with its password; its keyring
 * files live in the profile, so a daemon started again finds the same items.
 * `stop()` ends it by its process id and waits until it left the bus.
 */
export async function startKeyringDaemon(password = 'e2e-keyring') {
  requireKeyringTools();
  const daemon = spawn('gnome-keyring-daemon', ['--unlock', '--foreground', '--components=secrets'], { stdio: ['pipe', 'ignore', 'inherit'] });
  daemon.stdin.end(password);
  await until('the keyring daemon on the bus', () => {
    if (daemon.exitCode !== null) throw new Error(`the keyring daemon ended with status ${daemon.exitCode}`);
    return keyringOnBus();
  }, 30000);
  return {
    pid: daemon.pid,
    async stop() {
      if (daemon.exitCode === null) {
        const exited = new Promise((resolve) => daemon.once('exit', resolve));
        process.kill(daemon.pid, 'SIGTERM');
        await exited;
      }
      await until('the keyring leaving the bus', () => !keyringOnBus(), 30000);
    },
  };
}

/** Whether some item of the keyring holds exactly this secret (listed with the values, as the keyring is unlocked). */
export function keyringHolds(secret) {
  const found = spawnSync('secret-tool', ['search', '--all', 'xdg:schema', 'org.velnor.Credential'], { encoding: 'utf8' });
  return `${found.stdout}\n${found.stderr}`.split('\n').some((line) => line === `secret = ${secret}`);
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
    `#!${process.execPath}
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
  registerBrowser(home, browser);
  return join(home, 'browser.log');
}

/**
 * Leaves the profile without any program for http(s) links: the browsers the
 * system registers (and the test's own) are removed from the associations.
 */
export function installNoBrowser(home) {
  const dataDirs = [join(home, '.local/share'), ...(process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share').split(':')];
  const browsers = new Set(['e2e-browser.desktop']);
  for (const dir of dataDirs) {
    const applications = join(dir, 'applications');
    if (!existsSync(applications)) continue;
    for (const name of readdirSync(applications).filter((n) => n.endsWith('.desktop'))) {
      const entry = readFileSync(join(applications, name), 'utf8');
      if (/x-scheme-handler\/https?/.test(entry)) browsers.add(name);
    }
  }
  const list = [...browsers].join(';');
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(join(home, '.config/mimeapps.list'), `[Removed Associations]\nx-scheme-handler/http=${list};\nx-scheme-handler/https=${list};\n`);
}

function registerBrowser(home, program) {
  chmodSync(program, 0o755);
  mkdirSync(join(home, '.local/share/applications'), { recursive: true });
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(
    join(home, '.local/share/applications/e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E Browser\nExec=${program} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n',
  );
}

const NAMESPACE = `direct:${createHash('sha256').update(`direct\nhttp://127.0.0.1:${API_PORT}`).digest('hex')}`;

/** The session token in the keyring, or null. */
export function keyringToken() {
  const found = spawnSync('secret-tool', ['lookup', 'service', 'com.velnor.desktop-auth', 'account', `desktop-session-token:${NAMESPACE}`], {
    encoding: 'utf8',
  });
  return found.status === 0 ? found.stdout : null;
}

export const clickSelector = (wd, selector) =>
  wd.execute(`const el = document.querySelector(${JSON.stringify(selector)}); if (!el) return false; el.click(); return true;`);

/** Clicks the button of `scope` whose text or accessible label is `label`; answers whether there was one. */
export const clickButton = (wd, scope, label) =>
  wd.execute(
    `const scope = document.querySelector(${JSON.stringify(scope)}) ?? document;
     const button = [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)} || b.getAttribute('aria-label') === ${JSON.stringify(label)});
     if (!button) return false; button.click(); return true;`,
  );

/** Loads the main window's page and waits until its account commands answer. */
export async function openMainWindow(wd) {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the account commands on the main window bus', () => bus(wd, 'account.getStatus'), 60000);
}
