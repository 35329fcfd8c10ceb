// End to end: the loopback command server of the real program on a fresh
// profile under Xvfb + openbox. The token is stored privately and kept over
// a second start; the listener is on 127.0.0.1:7084 only; the health report,
// execution through the real main window, the bearer check, the rate limit
// and the log sink. Skips (77) when another program holds the port.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { readFileSync, statSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { join } from 'node:path';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const base = 'http://127.0.0.1:7084';
const settingsFile = join(process.env.LOCALAPPDATA, 'Velnor', 'config', 'settings.json');

const portFree = () => new Promise((resolve) => {
  const probe = createServer();
  probe.once('error', () => resolve(false));
  probe.listen(7084, '127.0.0.1', () => probe.close(() => resolve(true)));
});
if (!(await portFree())) {
  console.log('SKIP: another program holds 127.0.0.1:7084');
  process.exit(77);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function waitFor(what, probe, ms = 90000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch {}
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}
const execute = (id, body = '{}', headers = {}) =>
  fetch(`${base}/api/commands/${id}/execute`, { method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body });
const storedToken = () => JSON.parse(readFileSync(settingsFile, 'utf8'))['localCommand.server']?.token;
const ipv6Refused = () => new Promise((resolve) => {
  const socket = createConnection({ host: '::1', port: 7084 });
  socket.once('connect', () => { socket.destroy(); resolve(false); });
  socket.once('error', () => resolve(true));
});

async function firstStart(wd) {
  await wd.navigate('velnor://localhost/');
  const health = await waitFor('the main window catalogue', async () => {
    const h = await (await fetch(`${base}/api/health`)).json();
    return h.commandCount > 1 ? h : null;
  });
  check('health keys in order', Object.keys(health).join(',') ===
    'ok,server,startedAtMs,commandsUpdatedAtMs,commandCount,publicCommandCount,operationCount,timeoutSecs,rateLimitPerSec,tokenConfigured',
    JSON.stringify(health));
  check('with diagnostics off every command is public: 50', health.commandCount === 50 && health.publicCommandCount === 50, JSON.stringify(health));
  console.log(`commands listed: ${health.commandCount}`);
  const token = await waitFor('the stored token', async () => storedToken());
  check('the token is a lower-case v4 uuid', /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(token), token);
  check('settings.json stays private', (statSync(settingsFile).mode & 0o777) === 0o600, (statSync(settingsFile).mode & 0o777).toString(8));
  check('the IPv6 loopback finds no server', await ipv6Refused());

  const state = await execute('window.getState');
  const stateBody = await state.json();
  check('window.getState answers from the main window', state.status === 200 && stateBody.ok === true && stateBody.result !== null, JSON.stringify(stateBody));
  const refused = await execute('window.openSettings');
  const refusedText = await refused.text();
  check('window.openSettings without a token: 401', refused.status === 401 &&
    /^\{"durationMs":\d+,"error":\{"code":"auth_required","details":null,"message":"Authentication required"\},"ok":false,"requestId":"[0-9a-f-]{36}","result":null\}$/.test(refusedText),
    refusedText);
  const opened = await execute('window.openSettings', '{}', { authorization: `Bearer ${token}` });
  check('window.openSettings with the token: 200', opened.status === 200, await opened.text());

  // Eleven in one calendar second: ten pass, the eleventh is refused.
  let statuses = [];
  for (let attempt = 0; attempt < 3; attempt++) {
    await sleep(1000 - (Date.now() % 1000) + 20);
    const second = Math.floor(Date.now() / 1000);
    statuses = [];
    for (let i = 0; i < 11; i++) statuses.push((await execute('window.getState')).status);
    if (Math.floor(Date.now() / 1000) === second) break;
  }
  check('ten pass, the eleventh gets 429', statuses.slice(0, 10).every((s) => s === 200) && statuses[10] === 429, JSON.stringify(statuses));
  const unknown = await execute('no.such');
  check('an unknown id then: 404', unknown.status === 404 && (await unknown.json()).error.message === 'Command not found: no.such');

  const logged = await fetch(`${base}/api/log`, { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ level: 'info', message: 'a\r\n[audit] transport=http forged' }) });
  check('the log sink answers 204', logged.status === 204);
  return token;
}

let token = null;
await runSession(bin, async (wd) => { token = await firstStart(wd); }, { last: false });
await runSession(bin, async (wd) => {
  await wd.navigate('velnor://localhost/');
  await waitFor('the server again', async () => (await fetch(`${base}/api/health`)).ok);
  await sleep(3000);  // the web UI's first writes of this start
  check('a second start keeps the token', storedToken() === token, `${storedToken()} vs ${token}`);
});
