// End to end: the account and a service's secret field of the real program
// while the desktop's keyring daemon goes away and comes back during a
// session. The bus cannot start a keyring on its own here; the test runs its
// own daemon and ends it by its process id.
//
// Signed in through the browser stub, the keyring stops and "Sign out" still
// ends the session at the service and says that the keyring is not
// available; the token it could not remove is still in the keyring when that
// starts again, and the next start of the program stays signed out and
// removes it. Then, in one session: signed in again, the keyring stops, a
// service form keeps its other fields and says why its key was not saved,
// the sign-out is made without the keyring, the keyring starts again, the
// key saved now reaches it, and the waiting sign-out drops its token.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA/HOME (the profile).
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  blockKeyringActivation,
  clickButton,
  clickSelector,
  installBrowser,
  keyringHolds,
  keyringToken,
  openMainWindow,
  startKeyringDaemon,
  startStubs,
} from './account_fixture.mjs';
import { bus } from './services.mjs';
import { check, chooseScript, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const home = process.env.HOME;
const DEEPL = 'extension:official/velnor.deepl';
const KEY_WHILE_STOPPED = 'e2e-key-while-stopped:fx';
const KEY_AFTER_RESTART = 'e2e-key-after-restart:fx';
const SERVER_WHILE_STOPPED = 'http://127.0.0.1:9/while-stopped';

blockKeyringActivation();
let keyring = await startKeyringDaemon();
const stub = await startStubs();
installBrowser(home, bin, { follow: true });

const bodyHas = (wd, text) => wd.execute(`return document.body.textContent.includes(${JSON.stringify(text)});`);
const pageText = (wd) => wd.execute('return document.body.innerText;');

/** Waits for `text` on the page; a time-out shows what the page said instead. */
async function waitForText(wd, what, text, ms = 30000) {
  await wd.waitFor(what, () => bodyHas(wd, text), ms).catch(async (error) => {
    throw new Error(`${error.message}; the page shows: ${(await pageText(wd)).slice(0, 1500)}`);
  });
}

/** Sets a text field as typing does: React hears the input event. */
const typeInto = (wd, selector, value) =>
  wd.execute(
    `const input = document.querySelector(arguments[0]);
     if (!input) return false;
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[1]);
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return input.value === arguments[1];`,
    [selector, value],
  );

async function signIn(wd) {
  await wd.waitFor('the account button', () => clickSelector(wd, '.vl-account-button'), 60000);
  await wd.waitFor('the signed-out card', () => clickButton(wd, '.vl-account-card', 'Log in'), 60000);
  await wd.waitFor('the signed-in account', async () => (await bus(wd, 'account.getStatus'))?.status === 'signedIn', 60000);
  const token = keyringToken();
  check('the token is in the keyring', Boolean(token) && stub.state.sessions.has(token), String(token));
  return token;
}

/** Adds a DeepL service on the services page; answers the selector of its open configure form. */
async function addDeeplService(wd) {
  const instancesOf = async () => ((await bus(wd, 'extensionRuntime.getSnapshot'))?.instances ?? []).filter((i) => i.extensionId === DEEPL);
  await wd.waitFor('the services section in the navigation', () => clickSelector(wd, '[data-section="services"]'), 30000);
  await wd.waitFor('the services page', () => wd.findElement('[data-testid="add-service-choice"]'), 30000);
  check('DeepL can be chosen', (await wd.execute(chooseScript, ['[data-testid="add-service-choice"]', DEEPL])) === true);
  await clickSelector(wd, '[data-testid="add-service"]');
  const [added] = await wd.waitFor('the new DeepL instance', async () => ((await instancesOf()).length === 1 ? instancesOf() : null), 60000);
  const form = `[data-testid="config-form-${added.instanceId}"]`;
  await wd.waitFor('its configure form, open', () => wd.findElement(form), 30000);
  return { form, instanceId: added.instanceId };
}

async function saveForm(wd, form, fields) {
  for (const [key, value] of Object.entries(fields)) {
    check(`the form takes ${key}`, await typeInto(wd, `${form} [data-testid="config-field-${key}"] input`, value));
  }
  await clickSelector(wd, `${form} button[type="submit"]`);
}

async function signOut(wd) {
  await wd.waitFor('the account section', () => clickSelector(wd, '.vl-account-button'), 30000);
  await wd.waitFor('the sign-out button', () => clickButton(wd, '.vl-account-header', 'Sign out'), 30000);
  await wd.waitFor('the sign-out dialog', () => clickButton(wd, '[role="dialog"] .vl-dialog__actions', 'Sign out'), 15000);
  await wd.waitFor('the signed-out account', async () => (await bus(wd, 'account.getStatus'))?.status === 'signedOut', 30000);
}

/** Signs out with the keyring stopped: the service session still ends and the page names the keyring. */
async function signOutWithoutKeyring(wd, token, shot) {
  await signOut(wd);
  await wd.waitFor('the service session ending', () => !stub.state.sessions.has(token), 30000).catch(() => {});
  check('the service session ended with the keyring stopped', !stub.state.sessions.has(token));
  await waitForText(wd, 'the page naming the keyring', "The desktop's keyring (Secret Service) is not available");
  check('the page says the keyring is not available', true);
  writeFileSync(join(process.env.VELNOR_E2E_ARTIFACTS, `account-keyring-${shot}.png`), Buffer.from(await wd.screenshot(), 'base64'));
}

let token = null;
try {
  // A sign-out while the keyring is stopped, then a restart with it running.
  await runSession(
    bin,
    async (wd) => {
      await openMainWindow(wd);
      token = await signIn(wd);
      await keyring.stop();
      await signOutWithoutKeyring(wd, token, 'signed-out');
    },
    { last: false },
  );
  keyring = await startKeyringDaemon();
  check('the keyring still holds the token the sign-out could not remove', token !== null && keyringToken() === token, String(keyringToken()));

  await runSession(bin, async (wd) => {
    await openMainWindow(wd);
    await wd.waitFor('the token leaving the keyring', () => keyringToken() === null, 60000).catch(() => {});
    check('the next start removed the token', keyringToken() === null, String(keyringToken()));
    const status = await bus(wd, 'account.getStatus');
    check('and stays signed out', status?.status === 'signedOut' && status?.user === null, JSON.stringify(status));
    await wd.waitFor('the account section', () => clickSelector(wd, '.vl-account-button'), 30000);
    await waitForText(wd, 'the signed-out card', 'Log in to manage your account');
    check('the account page shows the signed-out card', true);
    check('the service session stays ended', !stub.state.sessions.has(token));

    // The keyring stops and starts again while the program runs.
    const second = await signIn(wd);
    const { form, instanceId } = await addDeeplService(wd);
    await keyring.stop();
    await saveForm(wd, form, { apiKey: KEY_WHILE_STOPPED, serverUrl: SERVER_WHILE_STOPPED });
    await waitForText(wd, 'the form saying why its key was not saved', 'The other settings were saved, but the secret fields were not:');
    const said = await wd.execute(`return document.querySelector(arguments[0])?.innerText ?? '';`, [form]);
    check('and naming the missing Secret Service', /Secret Service/.test(said), said);
    await signOutWithoutKeyring(wd, second, 'signed-out-in-session');

    keyring = await startKeyringDaemon();
    await wd.waitFor('the services section', () => clickSelector(wd, '[data-section="services"]'), 30000);
    await wd.waitFor('the service on the page', () => wd.findElement(`[data-instance-id="${instanceId}"]`), 30000);
    if (!(await wd.execute('return !!document.querySelector(arguments[0]);', [form]))) {
      check('its Configure row opens the form', await clickButton(wd, `[data-instance-id="${instanceId}"]`, 'Configure'));
    }
    await wd.waitFor('the configure form, open', () => wd.findElement(form), 30000);
    const serverUrl = await wd.execute(`return document.querySelector(arguments[0])?.value ?? null;`, [`${form} [data-testid="config-field-serverUrl"] input`]);
    check('the form shows the address saved while the keyring was stopped', serverUrl === SERVER_WHILE_STOPPED, String(serverUrl));
    await saveForm(wd, form, { apiKey: KEY_AFTER_RESTART });
    await wd.waitFor('the key reaching the keyring', () => keyringHolds(KEY_AFTER_RESTART), 30000).catch(() => {});
    check('the key saved after the keyring came back reaches it', keyringHolds(KEY_AFTER_RESTART));
    check('the key typed while it was stopped never reached it', !keyringHolds(KEY_WHILE_STOPPED));
    const formText = await wd.execute(`return document.querySelector(arguments[0])?.innerText ?? '';`, [form]);
    check('the form shows no failure', !formText.includes('were not'), formText);

    // The sign-out that waited drops its token while the program runs (it tries the keyring every 30 s).
    await wd.waitFor('the token leaving the keyring that came back', () => keyringToken() === null, 120000).catch(() => {});
    check('the token left the keyring that came back, without a restart', keyringToken() === null, String(keyringToken()));
    check('and the account stays signed out', (await bus(wd, 'account.getStatus'))?.status === 'signedOut');
  });
} finally {
  await keyring.stop().catch(() => {});
  await stub.close();
}
