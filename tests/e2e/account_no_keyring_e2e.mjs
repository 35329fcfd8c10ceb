// End to end: the account page of the real program on a desktop without any
// keyring (no Secret Service on the bus, and the bus cannot start one). The
// page names the missing keyring from the start and shows no waiting state:
// a browser sign-in whose token cannot be kept leaves no pending sign-in
// behind (and no session at the service), a restart shows none either, and a browser that cannot be started
// (no program for web links) is said to have failed
// instead of "Finish logging in in your browser".
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA/HOME (the profile).
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { blockKeyringActivation, clickButton, clickSelector, installBrowser, installNoBrowser, keyringOnBus, openMainWindow, startStubs } from './account_fixture.mjs';
import { bus } from './services.mjs';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const home = process.env.HOME;
const KEYRING_MISSING = "The desktop's keyring (Secret Service) is not available";
const WAITING_TITLE = 'Finish logging in in your browser';
const WAITING_LABEL = 'Waiting for browser sign-in';

blockKeyringActivation();
const stub = await startStubs();
const browserLog = installBrowser(home, bin, { follow: true });

const accountText = (wd) => wd.execute(`return document.querySelector('.vl-account-card')?.innerText ?? '';`);
const buttonLabel = (wd) => wd.execute(`return document.querySelector('.vl-account-button')?.getAttribute('aria-label') ?? null;`);
const saveScreenshot = async (wd, name) =>
  writeFileSync(join(process.env.VELNOR_E2E_ARTIFACTS, `account-no-keyring-${name}.png`), Buffer.from(await wd.screenshot(), 'base64'));

/** Opens the account section and waits for its card to say `text`; a time-out shows what it said. */
async function cardSays(wd, what, text, ms = 60000) {
  await wd.waitFor('the account button', () => clickSelector(wd, '.vl-account-button'), 60000);
  await wd.waitFor(what, async () => (await accountText(wd)).includes(text), ms).catch(async (error) => {
    throw new Error(`${error.message}; the card shows: ${await accountText(wd)}`);
  });
}

async function noWaitingState(wd, when) {
  const status = await bus(wd, 'account.getStatus');
  check(`${when}: no pending sign-in`, status?.pendingLogin === null && status?.status !== 'pending', JSON.stringify(status));
  const label = await buttonLabel(wd);
  check(`${when}: the title-bar button does not wait for the browser`, label !== null && label !== WAITING_LABEL, String(label));
  const card = await accountText(wd);
  check(`${when}: the page does not ask to finish in the browser`, !card.includes(WAITING_TITLE), card);
}

try {
  await runSession(
    bin,
    async (wd) => {
      await openMainWindow(wd);
      check('no keyring is on the bus', !keyringOnBus());
      await cardSays(wd, 'the page naming the missing keyring at start', KEYRING_MISSING);
      check('at start the page names the missing keyring', true);
      check('the title-bar button asks for attention', (await buttonLabel(wd)) === 'Account needs attention', String(await buttonLabel(wd)));
      await noWaitingState(wd, 'at start');
      await saveScreenshot(wd, 'start');

      // A sign-in through the browser whose token the keyring cannot take.
      check('the card offers "Log in"', await clickButton(wd, '.vl-account-card', 'Log in'));
      await wd.waitFor('the browser asked to open the sign-in page', () => existsSync(browserLog) && readFileSync(browserLog, 'utf8').includes('/account/desktop-auth/authorize'), 60000);
      const exchanged = () => stub.state.requests.some((r) => r.method === 'POST' && r.path === '/api/v1/desktop-auth/exchange');
      await wd.waitFor('the code exchanged with the service', exchanged, 60000);
      await wd.waitFor('the sign-in settled', async () => {
        const status = await bus(wd, 'account.getStatus');
        return status?.status === 'error' && status?.pendingLogin === null;
      }, 60000);
      await cardSays(wd, 'the page naming the keyring after the sign-in', KEYRING_MISSING, 30000);
      check('after the sign-in the page names the missing keyring', true);
      await wd.waitFor('the session that could not be kept ending at the service', () => stub.state.sessions.size === 0, 30000).catch(() => {});
      check('the service session that could not be kept was ended', stub.state.sessions.size === 0, String(stub.state.sessions.size));
      await noWaitingState(wd, 'after a sign-in that could not be kept');
    },
    { last: false },
  );

  installNoBrowser(home);
  await runSession(bin, async (wd) => {
    await openMainWindow(wd);
    await cardSays(wd, 'the page naming the missing keyring after a restart', KEYRING_MISSING);
    await noWaitingState(wd, 'after a restart without the keyring');

    const opened = readFileSync(browserLog, 'utf8').split('\n').filter(Boolean).length;
    check('the card offers "Log in"', await clickButton(wd, '.vl-account-card', 'Log in'));
    await cardSays(wd, 'the page saying the browser did not open', 'Failed to open the browser sign-in page.', 30000);
    check('the page says the browser sign-in page did not open', true);
    await noWaitingState(wd, 'when the browser cannot be started');
    check('no browser ran', readFileSync(browserLog, 'utf8').split('\n').filter(Boolean).length === opened);
    await saveScreenshot(wd, 'no-browser');
  });
} finally {
  await stub.close();
}
