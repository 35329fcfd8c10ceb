// End to end: a packaged extension installed from a file in the real program
// under Xvfb. The install waits for the user's confirmation on the extensions
// page (clicked here), then a service instance of it runs its capability
// through the command bus against a loopback stand-in for the service, and
// the runtime snapshot lists it without its stored values or credentials.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { createHash } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { packExtension } from '../../web/scripts/pack-extension.mjs';
import { addCapabilityInstances, addService, bus, confirmInstall } from './services.mjs';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const EXTENSION_ID = 'extension:community/e2e.mymemory';
const SECRET_EMAIL = 'e2e-secret@example.invalid';

// A stand-in for the translation memory's /get: "Hello" en→es is "Hola".
function startStub() {
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url);
    const ok = url.pathname === '/get' && url.searchParams.get('q') === 'Hello' && url.searchParams.get('langpair') === 'en|es';
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(ok ? { responseData: { translatedText: 'Hola' }, responseStatus: 200 } : { responseStatus: 400, responseDetails: 'unexpected request' }));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests, port: server.address().port })));
}

async function installAndRun(wd, stub) {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the extension host on the main window bus', () => bus(wd, 'extension.listInstalled'), 60000);

  const bytes = await packExtension('mymemory', { id: 'e2e.mymemory', name: 'E2E MyMemory', version: '1.0.0' });
  const path = join(process.env.LOCALAPPDATA, 'e2e.mymemory.velnorext');
  writeFileSync(path, bytes);
  const asked = await bus(wd, 'extension.installFromFile', { path });
  check('the install waits for confirmation', asked?.status === 'awaiting-confirmation', JSON.stringify(asked));
  check('the confirmation shows the package hash', asked?.packageHash === createHash('sha256').update(bytes).digest('hex'), JSON.stringify(asked));
  const before = await bus(wd, 'extension.listInstalled');
  check('nothing is installed before the user confirms', !JSON.stringify(before).includes(EXTENSION_ID), JSON.stringify(before));

  await confirmInstall(wd, 'E2E MyMemory', '1.0.0');
  await wd.waitFor('the installed extension', async () => JSON.stringify(await bus(wd, 'extension.listInstalled')).includes(EXTENSION_ID), 30000);

  const service = await addService(wd, EXTENSION_ID, 'E2E memory', {});
  const configured = await bus(wd, 'extension.setInstanceConfig', {
    instanceId: service.instanceId,
    values: { serverUrl: `http://127.0.0.1:${stub.port}`, email: SECRET_EMAIL },
  });
  check('the instance is configured', configured?.instanceId === service.instanceId, JSON.stringify(configured));
  await addCapabilityInstances(wd, [service.record]);

  const refKey = service.record.capabilityInstanceRefKey;
  const context = { input: 'Hello', params: { sourceLanguage: 'en', targetLanguage: 'es' } };
  const ran = await bus(wd, 'extensionRuntime.runCapabilityInstance', { refKey, context });
  check('the capability runs in the sandbox', ran?.value === 'Hola', JSON.stringify(ran));
  check('the request reached the loopback service', stub.requests.some((u) => u.pathname === '/get'), stub.requests.map(String).join(' '));

  const snapshot = await bus(wd, 'extensionRuntime.getSnapshot');
  const text = JSON.stringify(snapshot);
  check('the snapshot lists the running instance', (snapshot?.activeInstances ?? []).includes(service.instanceId), text);
  check('the snapshot holds no stored value', !text.includes(SECRET_EMAIL) && !text.includes(`127.0.0.1:${stub.port}`), text);
}

const stub = await startStub();
try {
  await runSession(bin, (wd) => installAndRun(wd, stub));
} finally {
  stub.server.close();
}
