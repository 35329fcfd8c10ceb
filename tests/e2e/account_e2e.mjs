// End to end: the account sign-in of the real program under Xvfb with a
// gnome-keyring on the session bus. A default browser (an x-scheme-handler
// .desktop file in the test's own XDG folders) follows the website stub's
// authorize page and hands the callback to a second launch of the program;
// the page then shows the signed-in account and the token sits in the
// keyring until "Sign out". A package file given to a second launch ends at
// the extensions page's install confirmation.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA/HOME (the profile).
import { execFileSync, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { packExtension } from '../../web/scripts/pack-extension.mjs';
import { clickButton, clickSelector, installBrowser, keyringToken, startKeyring, startStubs } from './account_fixture.mjs';
import { bus } from './services.mjs';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const home = process.env.HOME;

startKeyring();
const stub = await startStubs();
const browserLog = installBrowser(home, bin, { follow: true });

const text = (wd, selector) => wd.execute(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null;`);

function secondLaunch(args) {
  return new Promise((resolve) => {
    const child = spawn(bin, args, { stdio: 'ignore' });
    child.on('exit', resolve);
  });
}

async function packageFromFileManager(wd) {
  const bytes = await packExtension('mymemory', { id: 'e2e.account-pack', name: 'E2E Second Launch Pack', version: '2.3.4' });
  const path = join(home, 'x.velnorext');
  writeFileSync(path, bytes);
  const status = await secondLaunch([path]);
  check('the second launch hands over and exits', status === 0, String(status));
  await wd.waitFor('the install confirmation', () => wd.execute(`return !!document.querySelector('[role="alertdialog"]');`), 60000);
  const dialog = await text(wd, '[role="alertdialog"]');
  check('the confirmation names the opened package', dialog.includes('E2E Second Launch Pack') && dialog.includes('2.3.4'), dialog);
  await clickSelector(wd, '[role="alertdialog"] .vl-dialog__actions button:first-child');
  await wd.waitFor('the confirmation closing', () => wd.execute(`return !document.querySelector('[role="alertdialog"]');`), 15000);
}

async function signInThroughTheBrowser(wd) {
  check('no token before signing in', keyringToken() === null, String(keyringToken()));
  await clickSelector(wd, '.vl-account-button');
  await wd.waitFor('the signed-out card', () => clickButton(wd, '.vl-account-card', 'Log in'), 30000);
  await wd.waitFor('the signed-in account', async () => (await bus(wd, 'account.getStatus'))?.status === 'signedIn', 60000);
  await wd.waitFor('the sign-in toast', () => wd.execute(`return document.body.textContent.includes('Signed in to Velnor.');`), 15000);
  check('the toast says so', true);
  await wd.waitFor('the account header', async () => (await text(wd, '.vl-account-header__email')) === 'mira@example.com', 15000);
  check('the header shows the e-mail', true);
  const token = keyringToken();
  check('the token is in the keyring', Boolean(token) && stub.state.sessions.has(token), String(token));
  const local = JSON.stringify(await bus(wd, 'account.getStatus'));
  check('the status shows no secret', token !== null && !local.includes(token), local);

  await clickButton(wd, '.vl-account-header', 'Sign out');
  await wd.waitFor('the sign-out dialog', () => clickButton(wd, '[role="dialog"] .vl-dialog__actions', 'Sign out'), 15000);
  await wd.waitFor('the signed-out account', async () => (await bus(wd, 'account.getStatus'))?.status === 'signedOut', 30000);
  check('sign-out removes the token from the keyring', keyringToken() === null, String(keyringToken()));
  // The service is told after the local sign-out; its answer may come later.
  await wd.waitFor('the service session ending', () => stub.state.sessions.size === 0, 30000).catch(() => {});
  check('the service session ended', stub.state.sessions.size === 0, String(stub.state.sessions.size));
}

try {
  await runSession(bin, async (wd) => {
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the account commands on the main window bus', () => bus(wd, 'account.getStatus'), 60000);
    await packageFromFileManager(wd);
    await signInThroughTheBrowser(wd);
  });
} finally {
  await stub.close();
  try {
    console.log(execFileSync('cat', [browserLog], { encoding: 'utf8' }).trim().replace(/^/gm, 'browser opened: ').replace(/ticket=[^&\s]+/g, 'ticket=…'));
  } catch {
    // the browser never ran
  }
}
