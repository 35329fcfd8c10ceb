// Shared steps of the end-to-end scripts that set up extension services in
// the real program: host calls and command-bus calls in the main window, a
// store commit as the web UI's store layer makes it, and a service instance
// with one capability instance.
import { createServer } from 'node:http';
import { check, rawIpcScript, steady } from './webdriver.mjs';

export const call = async (wd, cmd, args = {}) => {
  const answer = await wd.executeAsync(rawIpcScript, [JSON.stringify({ cmd, args })]);
  if (answer.rejected) throw new Error(`${cmd}: ${answer.rejected}`);
  return answer.reply === undefined ? undefined : JSON.parse(answer.reply).ok;
};

const busScript = `
  const done = arguments[arguments.length - 1];
  window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r === undefined ? null : r }), (e) => done({ err: String(e && e.message || e) }));
`;

export async function bus(wd, id, args) {
  const answer = await wd.executeAsync(busScript, [id, args ?? {}]);
  if ('err' in answer) throw new Error(`${id}: ${answer.err}`);
  return answer.ok;
}

/** Writes one data key of a store file the way the web UI's store layer commits a mutation. */
async function commitStoreKey(wd, fileName, key, value) {
  const path = await call(wd, 'get_client_store_file_path', { fileName });
  const rid = await call(wd, 'plugin:store|load', { path, options: { defaults: {}, autoSave: false } });
  const lock = await call(wd, 'plugin:store|lock', { rid });
  try {
    const [stored] = await call(wd, 'plugin:store|get', { rid, key: '__revision' });
    const revision = (typeof stored === 'number' ? stored : 0) + 1;
    const mutationId = `${fileName}:e2e:${revision}:1`;
    const commit = { __velnorStoreMutation: 1, keys: [key], mutationId, revision };
    const set = (k, v) => call(wd, 'plugin:store|set', { rid, key: k, value: v, lock });
    await set(key, { __velnorStoreEnvelope: 1, deleted: false, mutationId, mutationKeys: [key], revision, value });
    await set(`__mutationCommit:${encodeURIComponent(mutationId)}`, commit);
    await set('__revision', revision);
    await set('__lastMutation', commit);
    await set('__updatedAt', Date.now());
  } finally {
    await call(wd, 'plugin:store|unlock', { rid, token: lock });
  }
  await call(wd, 'plugin:store|save', { rid });
}

/**
 * Creates a service instance of a built-in pointed at its stub; creating it
 * writes its capability instances, and `record` is its translation's.
 */
export async function addService(wd, extensionId, name, values) {
  const created = await bus(wd, 'extension.createInstance', { extensionId, name, opts: { values } });
  const { entries } = await bus(wd, 'extensionRuntime.debugCapabilityInstances');
  const record = entries.find((r) => r.instanceId === created.instance.instanceId && r.capabilityId === 'translate');
  if (!record) throw new Error(`${extensionId}: the new instance has no translation capability instance`);
  return { instanceId: created.instance.instanceId, record };
}

/** A key of a store file as stored, without the store layer's envelope. */
async function readStoreKey(wd, fileName, key) {
  const path = await call(wd, 'get_client_store_file_path', { fileName });
  const rid = await call(wd, 'plugin:store|load', { path, options: { defaults: {}, autoSave: false } });
  const [stored] = await call(wd, 'plugin:store|get', { rid, key });
  return stored && typeof stored === 'object' && '__velnorStoreEnvelope' in stored ? stored.value : stored;
}

/**
 * Adds capability instance records beside the stored ones and waits until the
 * runtime snapshot lists each of them configured. The first start seeds the
 * built-ins' own records at the same time; a commit that the page's next save
 * of its older list undid is made again.
 */
export async function addCapabilityInstances(wd, records, timeoutMs = 90000) {
  const refs = records.map((r) => r.capabilityInstanceRefKey);
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const current = await readStoreKey(wd, 'capability-instances.json', 'items');
    const others = Array.isArray(current) ? current.filter((item) => !refs.includes(item?.capabilityInstanceRefKey)) : [];
    await commitStoreKey(wd, 'capability-instances.json', 'items', [...others, ...records]);
    const settleBy = Date.now() + 5000;
    while (Date.now() < settleBy) {
      const snapshot = await bus(wd, 'extensionRuntime.getSnapshot');
      const ready = (snapshot?.capabilityInstanceSnapshots ?? []).filter((e) => refs.includes(e.capabilityInstanceRefKey) && e.configReady);
      if (ready.length === refs.length) return;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    if (Date.now() > deadline) throw new Error('timed out waiting for the capability instances in the index, configured');
  }
}

/** A loopback HTTP server that counts its requests and answers with `reply`. */
export function startStub(reply) {
  const stub = { requests: [] };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      stub.requests.push({ method: req.method, url: req.url, body });
      reply(req, res, body);
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      stub.url = `http://127.0.0.1:${server.address().port}`;
      stub.close = () => new Promise((r) => server.close(r));
      resolve(stub);
    }),
  );
}

const CONFIRM = '[role="alertdialog"] .vl-dialog__actions button:last-child';

/** Confirms a package install waiting on the extensions page's dialog, which must name `name` and `version`. */
export async function confirmInstall(wd, name, version) {
  await wd.waitFor('the install confirmation', () => wd.execute(`return !!document.querySelector('${CONFIRM}');`), 30000);
  const dialog = await wd.execute(`return document.querySelector('[role="alertdialog"]').textContent;`);
  check('the confirmation names the package', dialog.includes(name) && dialog.includes(version), dialog);
  // The dialog may still be moving into place when it is found, and a click
  // there can miss: the click waits until the button stands still, and is
  // given again while the dialog stays open.
  const confirmRect = () => wd.execute(`const r = document.querySelector('${CONFIRM}')?.getBoundingClientRect();
    return r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;`);
  for (let attempt = 0; attempt < 3; attempt++) {
    await wd.waitFor('the confirmation standing still', steady(confirmRect), 30000);
    const found = await wd.sessionRequest('POST', '/element', { using: 'css selector', value: CONFIRM });
    try {
      await wd.sessionRequest('POST', `/element/${Object.values(found)[0]}/click`, {});
    } catch (error) {
      if (!/not interactable|stale/.test(String(error))) throw error;
    }
    const closed = () => wd.execute('return !document.querySelector(\'[role="alertdialog"]\');');
    if (await wd.waitFor('the confirmation closing', closed, 15000).then(() => true, () => false)) return;
  }
}
