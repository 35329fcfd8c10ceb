// A second launch carrying a sign-in callback, until the main window's page
// reports "signedIn", beside a plain second launch (a velnor: link nobody
// handles) until its hand-off reaches the page; both timed from the spawn
// of the second process, alternately, then the medians and their ratio.
// Run through bench/account_callback_launch.sh (loopback stubs, keyring).
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { installBrowser, startKeyring, startStubs } from '../tests/e2e/account_fixture.mjs';
import { bus } from '../tests/e2e/services.mjs';
import { runSession } from '../tests/e2e/webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const rounds = Number(process.env.ROUNDS ?? 20);
startKeyring();
const stub = await startStubs();
const browserLog = installBrowser(process.env.HOME, bin, { follow: false });

// Resolves in the page once the deep-link history holds a newer record of `source`.
const waitForRecord = `
  const [after, source, status] = arguments;
  const done = arguments[arguments.length - 1];
  const look = async () => {
    const snapshot = await window.commandBus.execute('debug.deepLinkState', {});
    const hit = snapshot.events.find((e) => e.id > after && e.source === source && (!status || e.resultStatus === status));
    if (hit) done(hit.id); else setTimeout(look, 2);
  };
  look();`;

const lastId = async (wd) => (await bus(wd, 'debug.deepLinkState')).events[0]?.id ?? 0;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function timedLaunch(wd, url, source, status) {
  const after = await lastId(wd);
  const started = performance.now();
  const child = spawn(bin, [url], { stdio: 'ignore' });
  await wd.executeAsync(waitForRecord, [after, source, status]);
  const ms = performance.now() - started;
  await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on('exit', resolve)));
  return ms;
}

const openedUrls = () => readFileSync(browserLog, 'utf8').split('\n').filter(Boolean);

async function callbackUrl(wd) {
  const opened = openedUrls().length;
  await bus(wd, 'account.startDesktopLogin');
  const authorize = await wd.waitFor('the authorize page', () => openedUrls()[opened] ?? null, 30000);
  return stub.authorize(authorize);
}

try {
  await runSession(bin, async (wd) => {
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the account commands', () => bus(wd, 'account.getStatus'), 60000);
    const plain = [];
    const signIn = [];
    writeFileSync(browserLog, '');
    for (let round = 0; round < rounds; round++) {
      plain.push(await timedLaunch(wd, `velnor://bench/plain?round=${round}`, 'ignored'));
      const callback = await callbackUrl(wd);
      signIn.push(await timedLaunch(wd, callback, 'auth-result', 'signedIn'));
      await bus(wd, 'account.clearSession');
    }
    const p = median(plain);
    const s = median(signIn);
    console.log(`rounds ${rounds}`);
    console.log(`plain second launch → page      median ${p.toFixed(1)} ms`);
    console.log(`callback second launch → signedIn median ${s.toFixed(1)} ms`);
    console.log(`ratio ${(s / p).toFixed(2)} (target <= 2)`);
  });
} finally {
  await stub.close();
}
