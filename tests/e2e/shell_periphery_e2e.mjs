// End to end, the program's edges in the real program: the memory snapshot
// of its own process tree, and a feedback report with diagnostics sent from
// the feedback dialog to a loopback stub of the maker's web service.
//
//   1. `debug.processMemorySnapshot` lists the main window's WebKitWebProcess
//      among the web engine's processes, with its private bytes read;
//   2. the report reaches /api/v1/user-reports with its keys in order,
//      platform "linux", a SHA-256 that matches its gzip data, and a log
//      line's api_key value redacted;
//   3. an answer with a key the endpoint never sends is refused, and the
//      dialog says the report could not be sent.
//
// The stub listens where this build's web UI sends reports (scripts/build's
// VELNOR_PUBLIC_API_URL, port 8787); the test skips when that port is taken.
// Env: VELNOR_BIN, VELNOR_E2E_ARTIFACTS, LOCALAPPDATA, DISPLAY.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { gunzipSync } from 'node:zlib';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const API_PORT = 8787;
const SECRET = 'sk-e2e-3f9a7c21d4';
const BODY_KEYS = ['category', 'message', 'appVersion', 'platform', 'locale', 'anonymousInstallId', 'diagnostics'];

const reports = [];
const answers = [
  { ok: true, reportId: 'report-1', diagnostics: { status: 'stored' }, attachments: { status: 'not_provided' } },
  { ok: true, reportId: 'report-2', diagnostics: { status: 'stored', storedAt: 'r2' }, attachments: { status: 'not_provided' } },
];

const stub = createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    if (request.method !== 'POST' || request.url !== '/api/v1/user-reports') {
      response.writeHead(404).end();
      return;
    }
    reports.push({ text: Buffer.concat(chunks).toString('utf8'), contentType: request.headers['content-type'] });
    const answer = answers[Math.min(reports.length - 1, answers.length - 1)];
    response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(answer));
  });
});
try {
  await new Promise((resolve, reject) => {
    stub.once('error', reject);
    stub.listen(API_PORT, '127.0.0.1', resolve);
  });
} catch (error) {
  console.log(`SKIP: the report stub needs port ${API_PORT}: ${error.message}`);
  process.exit(77);
}

const busCall = `
  const done = arguments[arguments.length - 1];
  window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r }), (e) => done({ err: String(e && e.message || e) }));
`;
const clickButton = (wd, scope, text) =>
  wd.execute(
    `const button = [...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent.trim() === arguments[1] && !b.disabled);
     if (button) button.click();
     return !!button;`,
    [scope, text],
  );

async function openFeedback(wd) {
  await wd.waitFor('the feedback dialog', async () => {
    if (!(await wd.execute(`return !!document.querySelector('[role="dialog"].vl-feedback');`))) await clickButton(wd, '[data-section-page], .vl-section, main', 'Send feedback');
    return wd.execute(`return !!document.querySelector('[role="dialog"].vl-feedback');`);
  }, 20000);
}

async function sendReport(wd, message) {
  await openFeedback(wd);
  await wd.sendKeys(await wd.findElement('.vl-feedback textarea'), message);
  const box = await wd.findElement('.vl-feedback__diagnostics [role="checkbox"]');
  if ((await wd.execute(`return document.querySelector('.vl-feedback__diagnostics [role="checkbox"]').getAttribute('aria-checked');`)) !== 'true') {
    await wd.clickElement(box);
  }
  await wd.clickElement(await wd.findElement('.vl-feedback .vl-dialog__actions button:last-child'));
}

await runSession(bin, async (wd) => {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);

  // 1. The memory snapshot of the real tree.
  let snapshot = null;
  await wd
    .waitFor('a web process in the snapshot', async () => {
      snapshot = await wd.executeAsync(busCall, ['debug.processMemorySnapshot', {}]);
      return (snapshot.ok?.webview2Descendants ?? []).some((p) => p.name === 'WebKitWebProcess');
    }, 30000)
    .catch(() => {});
  const web = (snapshot?.ok?.webview2Descendants ?? []).filter((p) => p.name === 'WebKitWebProcess');
  check('the snapshot lists WebKitWebProcess among the web processes', web.length > 0, JSON.stringify(snapshot).slice(0, 400));
  check('its private bytes are read', web.length > 0 && web.every((p) => Number.isInteger(p.privateBytes) && p.privateBytes > 0), JSON.stringify(web));
  check('the root is the program itself', snapshot?.ok?.root?.name === 'velnor', JSON.stringify(snapshot?.ok?.root));

  // 2. A report with diagnostics, a secret in a recent log line.
  await wd.execute(`console.warn('[e2e] service call failed: https://api.example.test/v1?api_key=${SECRET}&q=1');`);
  await wd.clickElement(await wd.waitFor('the settings section', () => wd.findElement('nav [data-section="settings"]'), 20000));
  await sendReport(wd, 'The panel stayed empty after a long selection.');
  await wd.waitFor('the report at the stub', () => reports.length >= 1, 30000).catch(() => {});
  const first = reports[0];
  const body = first ? JSON.parse(first.text) : {};
  check('the report reaches /api/v1/user-reports as JSON', !!first && /^application\/json/.test(first.contentType ?? ''), JSON.stringify(first?.contentType));
  check("its keys come in the endpoint's order", JSON.stringify(Object.keys(body)) === JSON.stringify(BODY_KEYS), JSON.stringify(Object.keys(body)));
  check('platform is "linux"', body.platform === 'linux', String(body.platform));
  const gz = body.diagnostics ? Buffer.from(body.diagnostics.contentBase64, 'base64') : Buffer.alloc(0);
  check('sha256Hex matches the gzip data', !!body.diagnostics && createHash('sha256').update(gz).digest('hex') === body.diagnostics.sha256Hex);
  check('the sizes match', !!body.diagnostics && gz.length === body.diagnostics.compressedByteSize);
  let logText = '';
  try {
    const decoded = JSON.parse(gunzipSync(gz).toString('utf8'));
    logText = decoded.sections.map((s) => s.content).join('\n');
  } catch {}
  check('the diagnostics hold the recent log', logText.includes('[e2e] service call failed'), logText.slice(-300));
  check("the log line's api_key value is redacted", logText.includes('api_key=[redacted]') && !logText.includes(SECRET),
    logText.split('\n').filter((l) => l.includes('[e2e]')).join(' | '));
  await wd.waitFor('the dialog closed after sending', () => wd.execute(`return !document.querySelector('[role="dialog"].vl-feedback');`), 10000).catch(() => {});

  // 3. An answer out of shape.
  await sendReport(wd, 'A second report, answered out of shape.');
  await wd.waitFor('the second report at the stub', () => reports.length >= 2, 30000).catch(() => {});
  const shown = await wd
    .waitFor('the send error', () =>
      wd.execute(`return [...document.querySelectorAll('.vl-feedback [role="alert"]')].map((n) => n.textContent).join(' ');`).then((t) => t || false), 15000)
    .catch(() => '');
  check('an answer with an extra diagnostics key shows the send error', shown === 'Could not send feedback: the feedback service answered HTTP 200. Try again later.', String(shown));
});
stub.close();
