import { afterEach, describe, expect, it, vi } from 'vitest';

import { loadStores } from './__fixtures__/load';
import { MemoryHost, MemoryLayer } from './__fixtures__/memoryKv';

const MARKER = { __velnorCredentialRef: 1 };
const CAP = 'cap-01hzy3v8k9m2n4p6q8r0s2t4vw';
const FIELDS = 'extension/ext.a/instances/ext.a#1/fields';

function capRef(instanceId: string) {
  return `capability-ref:v1:service:${encodeURIComponent(instanceId)}:${CAP}`;
}
function prefsScope(extensionId: string, instanceId: string) {
  return `extension/${extensionId}/capability-instances/${encodeURIComponent(capRef(instanceId))}/preferences`;
}

async function started(initial: Record<string, unknown> = {}, host = new MemoryHost()) {
  const layer = new MemoryLayer();
  const file = layer.file('credentials.json', initial);
  const loaded = await loadStores(layer, host);
  await loaded.stores.initCredentialStore();
  return { ...loaded, file };
}

afterEach(() => vi.restoreAllMocks());

describe('credential store', () => {
  it('keeps values in the credential store and only markers in the file', async () => {
    const { stores, host, file } = await started();
    const heard = vi.fn();
    stores.subscribeCredentials(heard);
    await stores.credentialSet('ext.a#1', 'apiKey', 'sk-123');
    await stores.credentialSetAll('ext.a#1', { secret: 'shh', region: undefined });
    await stores.credentialSetScoped('plain-instance', 'token', 't');

    expect(stores.credentialGet('ext.a#1', 'apiKey')).toBe('sk-123');
    expect(stores.credentialGetAll('ext.a#1')).toEqual({ apiKey: 'sk-123', secret: 'shh', region: '' });
    expect(stores.credentialGetScoped('plain-instance', 'token')).toBe('t');
    expect(stores.credentialGetScoped('plain-instance', 'none')).toBeNull();
    expect(Object.fromEntries(host.secrets)).toEqual({
      [`${FIELDS}::apiKey`]: 'sk-123',
      [`${FIELDS}::secret`]: 'shh',
      'plain-instance::token': 't',
    });
    // Each write resolved after the file was saved, and the file never saw a value.
    expect(file.saved).toEqual({
      [`${FIELDS}::apiKey`]: MARKER,
      [`${FIELDS}::secret`]: MARKER,
      [`${FIELDS}::region`]: MARKER,
      'plain-instance::token': MARKER,
    });
    expect(JSON.stringify(file.saved)).not.toMatch(/sk-123|shh/);
    expect(heard).toHaveBeenCalledTimes(3);
    expect(stores.useCredentialStoreStatus.getState()).toEqual({ state: 'ready', error: null });
  });

  it('an empty field saves without the keyring and drops an entry it held', async () => {
    const { stores, host, file } = await started();
    await stores.credentialSet('ext.a#1', 'apiKey', 'sk-1');
    // A keyring that takes no secret at all: the empty field still saves.
    host.failNext('set', 'Credential store error: Object does not exist at path /collection/login', 5);
    await stores.credentialSetAll('ext.a#1', { region: '' });
    expect(stores.credentialGet('ext.a#1', 'region')).toBe('');
    await stores.credentialSet('ext.a#1', 'apiKey', '');
    expect(stores.credentialGet('ext.a#1', 'apiKey')).toBe('');
    expect(host.secrets.size).toBe(0);
    expect(file.saved).toEqual({ [`${FIELDS}::apiKey`]: MARKER, [`${FIELDS}::region`]: MARKER });
    await expect(stores.credentialSet('ext.a#1', 'apiKey', 'sk-2')).rejects.toThrow(/collection\/login/);
    expect(stores.credentialGet('ext.a#1', 'apiKey')).toBe('');
  });

  it('stays in service when the keyring goes away for a write and comes back', async () => {
    const { stores, host, file } = await started();
    await stores.credentialSet('ext.a#1', 'apiKey', 'sk-1');
    host.unavailable = 'Credential store unavailable: no Secret Service is reachable (The name is not activatable)';
    await expect(stores.credentialSetAll('ext.a#1', { apiKey: 'sk-2', secret: 'shh' })).rejects.toThrow(host.unavailable);
    await expect(stores.credentialClear('ext.a#1')).rejects.toThrow(host.unavailable);
    expect(stores.credentialGetAll('ext.a#1')).toEqual({ apiKey: 'sk-1' });
    expect(stores.useCredentialStoreStatus.getState()).toEqual({ state: 'ready', error: null });

    host.unavailable = null;
    await stores.credentialSetAll('ext.a#1', { apiKey: 'sk-3', secret: 'shh' });
    expect(Object.fromEntries(host.secrets)).toEqual({ [`${FIELDS}::apiKey`]: 'sk-3', [`${FIELDS}::secret`]: 'shh' });
    expect(file.saved).toEqual({ [`${FIELDS}::apiKey`]: MARKER, [`${FIELDS}::secret`]: MARKER });
  });

  it('moves a plain value found in the file into the credential store, leaving only the marker', async () => {
    const { stores, host, file } = await started({
      [`${FIELDS}::apiKey`]: 'legacy-secret',
      [`${FIELDS}::other`]: MARKER,
      unrelated: 'not a credential',
    });
    host.secrets.set(`${FIELDS}::other`, 'kept');
    expect(stores.credentialGetAll('ext.a#1')).toEqual({ apiKey: 'legacy-secret', other: '' });
    expect(host.secrets.get(`${FIELDS}::apiKey`)).toBe('legacy-secret');
    expect(file.saved?.[`${FIELDS}::apiKey`]).toEqual(MARKER);
    expect(JSON.stringify(file.saved)).not.toContain('legacy-secret');
  });

  it('reads marked values from the credential store and deletes entries whose key left the file', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const host = new MemoryHost();
    host.secrets.set(`${FIELDS}::apiKey`, 'sk-1');
    host.secrets.set('gone-instance::token', 'orphan');
    const { stores } = await started({ [`${FIELDS}::apiKey`]: MARKER, [`${FIELDS}::lost`]: MARKER }, host);
    expect(stores.credentialGetAll('ext.a#1')).toEqual({ apiKey: 'sk-1', lost: '' });
    expect([...host.secrets.keys()]).toEqual([`${FIELDS}::apiKey`]);
  });

  it('a credential store that cannot be reached fails the start without touching the file', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const host = new MemoryHost();
    host.unavailable = 'Credential store unavailable: no Secret Service is reachable (no bus)';
    const { stores, layer, file } = await started({ [`${FIELDS}::apiKey`]: 'legacy-secret' }, host);

    expect(stores.getCredentialStoreError()).toBe(host.unavailable);
    expect(stores.useCredentialStoreStatus.getState().state).toBe('failed');
    expect(layer.failures).toEqual([
      { storeName: 'credentials', stepId: 'credentials_init', message: host.unavailable },
    ]);
    expect(console.error).toHaveBeenCalledWith('Credential store initialization failed:', expect.any(Error));
    expect(file.data.get(`${FIELDS}::apiKey`)).toBe('legacy-secret'); // nothing lost, nothing moved
    expect(stores.credentialGet('ext.a#1', 'apiKey')).toBeNull();
    await expect(stores.credentialSet('ext.a#1', 'apiKey', 'x')).rejects.toThrow(
      'Credential store is not initialized',
    );
    await expect(stores.credentialClear('ext.a#1')).rejects.toBeInstanceOf(stores.CredentialStoreError);
  });

  it('starts only in the main window', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const host = new MemoryHost();
    host.label = 'translation';
    const { stores } = await started({}, host);
    expect(stores.getCredentialStoreError()).toBe('Credential store is only available in the main window');
    expect(host.calls).toEqual([]);
  });

  it('a failed write puts the previous state back and reaches the caller', async () => {
    const { stores, host, file } = await started();
    await stores.credentialSet('ext.a#1', 'apiKey', 'old');

    host.failNext('set', 'Credential store error: the collection is locked');
    await expect(stores.credentialSet('ext.a#1', 'apiKey', 'new')).rejects.toThrow('the collection is locked');
    await expect(stores.credentialSet('ext.a#1', 'fresh', 'v')).resolves.toBeUndefined();

    file.failNext('flushNow', new Error('disk full'), 1);
    await expect(stores.credentialSet('ext.a#1', 'apiKey', 'new')).rejects.toThrow('disk full');
    file.failNext('setMany', new Error('store service gone'));
    await expect(stores.credentialSet('ext.a#1', 'added', 'v')).rejects.toThrow('store service gone');

    expect(stores.credentialGetAll('ext.a#1')).toEqual({ apiKey: 'old', fresh: 'v' });
    expect(host.secrets.get(`${FIELDS}::apiKey`)).toBe('old');
    expect(host.secrets.has(`${FIELDS}::added`)).toBe(false);
    expect(file.data.has(`${FIELDS}::added`)).toBe(false);
    expect(stores.useCredentialStoreStatus.getState().state).toBe('ready');
  });

  it('set-all puts back the fields it already wrote, newest first', async () => {
    const { stores, host, file } = await started();
    await stores.credentialSetAll('ext.a#1', { a: '1', b: '2' });
    const order: string[] = [];
    const invoke = host.invoke.bind(host);
    host.invoke = async (cmd, args) => {
      const field = String(args.account).split('::')[1];
      order.push(`${cmd.split('|')[1]} ${field}`);
      if (cmd.endsWith('|set') && field === 'c') throw 'Credential store error: locked';
      return invoke(cmd, args);
    };
    await expect(stores.credentialSetAll('ext.a#1', { a: 'A', b: 'B', c: 'C' })).rejects.toThrow('locked');
    expect(order).toEqual(['set a', 'set b', 'set c', 'delete c', 'set b', 'set a']);
    expect(stores.credentialGetAll('ext.a#1')).toEqual({ a: '1', b: '2' });
    expect(Object.fromEntries(host.secrets)).toEqual({ [`${FIELDS}::a`]: '1', [`${FIELDS}::b`]: '2' });
    expect(file.data.has(`${FIELDS}::c`)).toBe(false);
    await expect(stores.credentialSetAll('ext.a#1', {})).resolves.toBeUndefined();
  });

  it('a rollback that fails puts the store out of service', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { stores, host, layer } = await started();
    await stores.credentialSet('ext.a#1', 'apiKey', 'old');
    const heard = vi.fn();
    stores.subscribeCredentials(heard);
    host.failNext('set', 'locked', 2); // the write and the rollback both fail
    await expect(stores.credentialSet('ext.a#1', 'apiKey', 'new')).rejects.toThrow('locked');

    expect(layer.failures.map((f) => f.stepId)).toEqual(['credentials_set_rollback']);
    expect(error).toHaveBeenCalledWith('[credential-store] credentials_set_rollback failed:', expect.anything());
    expect(stores.credentialGet('ext.a#1', 'apiKey')).toBeNull();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(stores.getCredentialStoreError()).toBe('locked');
    await expect(stores.credentialSet('ext.a#1', 'apiKey', 'x')).rejects.toThrow(
      'Credential store is not initialized',
    );
  });

  it('clearing an instance removes its fields and its capability preferences, nothing of others', async () => {
    const { stores, host, file } = await started();
    await stores.credentialSetAll('ext.a#1', { apiKey: 'k1' });
    await stores.credentialSetAll('ext.a#2', { apiKey: 'k2' });
    await stores.credentialSetAllScoped(prefsScope('ext.a', 'ext.a#1'), { voice: 'v1' });
    await stores.credentialSetAllScoped(prefsScope('ext.a', 'ext.a#2'), { voice: 'v2' });
    await stores.credentialSetScoped('legacy', 'token', 't');
    expect(stores.credentialGetAllInstanceIds()).toEqual(new Set(['ext.a#1', 'ext.a#2', 'legacy']));

    await stores.credentialClear('ext.a#1');
    expect(stores.credentialGetAllInstanceIds()).toEqual(new Set(['ext.a#2', 'legacy']));
    expect([...host.secrets.keys()].sort()).toEqual(
      [`extension/ext.a/instances/ext.a#2/fields::apiKey`, `${prefsScope('ext.a', 'ext.a#2')}::voice`, 'legacy::token'].sort(),
    );
    expect(Object.keys(file.saved ?? {}).sort()).toEqual([...host.secrets.keys()].sort());

    await stores.credentialClear('legacy');
    expect(stores.credentialGetScoped('legacy', 'token')).toBeNull();
    expect(host.secrets.has('legacy::token')).toBe(false);
  });

  it('keeps workflow step secrets out of the service instances that the start-up clean-up purges', async () => {
    const { stores, host, file } = await started();
    const scope = stores.workflowCredentialScope('user:workflow/wf-0a1b2c3d');
    await stores.credentialSetAllScoped(scope, { '0a1b2c3d.apiKey': 'sk-secret' });
    expect(stores.credentialGetAllInstanceIds()).toEqual(new Set());
    expect(stores.credentialGetScoped(scope, '0a1b2c3d.apiKey')).toBe('sk-secret');
    expect(JSON.stringify(file.saved)).not.toContain('sk-secret');
    await stores.credentialClearScoped(scope);
    expect(host.secrets.size).toBe(0);
  });

  it('a failed clear writes the removed credentials back', async () => {
    const { stores, host, file } = await started();
    await stores.credentialSetAll('ext.a#1', { a: '1', b: '2' });
    const invoke = host.invoke.bind(host);
    let deletes = 0;
    host.invoke = async (cmd, args) => {
      if (cmd.endsWith('|delete') && ++deletes === 2) throw 'Credential store error: busy';
      return invoke(cmd, args);
    };
    await expect(stores.credentialClearScoped(FIELDS)).rejects.toThrow('busy');
    expect(stores.credentialGetAll('ext.a#1')).toEqual({ a: '1', b: '2' });
    expect(Object.fromEntries(host.secrets)).toEqual({ [`${FIELDS}::a`]: '1', [`${FIELDS}::b`]: '2' });
    expect(file.saved?.[`${FIELDS}::a`]).toEqual(MARKER);
  });

  it('a listener that throws is logged and the others still hear the change', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { stores } = await started();
    const bad = new Error('listener bug');
    stores.subscribeCredentials(() => {
      throw bad;
    });
    const good = vi.fn();
    const off = stores.subscribeCredentials(good);
    await stores.credentialSet('x', 'f', 'v');
    off();
    await stores.credentialSet('x', 'f', 'w');
    expect(good).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith('[credential-store] listener threw:', bad);
  });

  it('a schema baseline wipe takes the secrets of the wiped keys with it', async () => {
    const layer = new MemoryLayer();
    const file = layer.file('credentials.json', { [`${FIELDS}::apiKey`]: MARKER });
    file.generation = 'an older generation';
    const host = new MemoryHost();
    host.secrets.set(`${FIELDS}::apiKey`, 'sk');
    const { stores } = await loadStores(layer, host);
    await stores.initCredentialStore();
    expect(stores.credentialGetAll('ext.a#1')).toEqual({});
    expect(host.secrets.size).toBe(0);
  });
});
