// The extension host wired to the real instance, capability-instance and
// credential stores of a main window, and a second window following it.
import { afterEach, describe, expect, it, vi } from 'vitest';

import { sampleManifest } from './__fixtures__/manifests';

async function mainWindow() {
  vi.resetModules();
  const { startShellHost } = await import('../shell/testing/shell-host');
  const host = await startShellHost();
  const secrets = new Map<string, string>();
  host.handle('plugin:credentials|list', () => [...secrets.keys()]);
  host.handle('plugin:credentials|get_many', (args) => Object.fromEntries((args.accounts as string[]).map((a) => [a, secrets.get(a) ?? null])));
  host.handle('plugin:credentials|set', (args) => void secrets.set(args.account as string, args.value as string));
  host.handle('plugin:credentials|delete', (args) => void secrets.delete(args.account as string));
  const { MemoryLayer } = await import('../shell/instances/__fixtures__/memoryKv');
  const kv = await import('../shell/instances/kvLayer');
  kv.setKvLayer(new MemoryLayer());
  const instances = await import('../shell/instances');
  await instances.initInstanceStore();
  await instances.initCapabilityInstanceStore();
  await instances.initCredentialStore();
  const service = await import('./service');
  const catalogModule = await import('./catalog');
  const store = await import('../shell/store');
  return { host, instances, service, catalogModule, store };
}

afterEach(async () => {
  (await import('../host')).setTransport(null);
  vi.restoreAllMocks();
});

describe('extension host service (main window)', () => {
  it('sets up a built-in once, indexes it and broadcasts a snapshot without values', async () => {
    const { host, instances, service, catalogModule, store } = await mainWindow();
    const broadcasts: unknown[] = [];
    await (await import('../host')).listen(service.METADATA_EVENT, ({ payload }) => void broadcasts.push(payload));
    catalogModule.registerBundledExtension({
      manifest: sampleManifest({ id: 'builtin.translate', preferences: [{ key: 'model', type: 'text', title: 'Model', default: 'base' }] }),
      code: `velnor.on('capability.run', (p) => p.input)`,
      defaultInstances: [{ suffix: 'default', values: { model: 'private-model' }, capabilities: [{ capabilityId: 'translate' }] }],
    });
    await service.loadBundledExtensions();
    await vi.waitFor(() => expect(service.capabilityInstanceIndex.all).toHaveLength(1));
    const [entry] = service.capabilityInstanceIndex.all;
    expect(entry).toMatchObject({ instanceId: 'extension:official/builtin.translate#default', configReady: true, enabled: true });
    expect(store.localGet('local.extensions.installTimes')).toHaveProperty(['builtin.translate']);

    await service.loadBundledExtensions();
    expect(instances.instanceGetAll()).toHaveLength(1);

    await vi.waitFor(() => expect(broadcasts.length).toBeGreaterThan(0));
    expect(JSON.stringify(broadcasts.at(-1))).not.toContain('private-model');

    service.setCapabilityInstanceEnabled(entry.capabilityInstanceRefKey, false);
    await vi.waitFor(() => expect(service.capabilityInstanceIndex.getEntry(entry.capabilityInstanceRefKey)?.enabled).toBe(false));
    await expect(service.debugConfigHash('extension:official/builtin.translate#default', entry.capabilityInstanceRefKey)).resolves.toMatchObject({
      configHash: expect.stringMatching(/^[0-9a-f]{16}$/),
    });
    await expect(service.debugConfigHash('nope')).rejects.toThrow('Instance not found');
    expect(host.callsOf('plugin:credentials|set')).toEqual([]);
  });
});

describe('instance configuration and installs (main window)', () => {
  const EXT = 'extension:official/builtin.translate';
  const INSTANCE = `${EXT}#default`;

  async function withBuiltin() {
    const env = await mainWindow();
    env.catalogModule.registerBundledExtension({
      manifest: sampleManifest({ id: 'builtin.translate' }),
      code: `velnor.on('capability.run', (p) => p.input)`,
      defaultInstances: [{ suffix: 'default', values: { model: 'base' }, capabilities: [{ capabilityId: 'translate' }] }],
    });
    await env.service.loadBundledExtensions();
    return env;
  }

  it('keeps secret fields in the credential store and checks every value first', async () => {
    const { host, instances, service } = await withBuiltin();
    const saved = await service.setInstanceConfig(INSTANCE, { apiKey: 'sk-1', model: 'large', timeoutMs: 3000 }, 'Mine');
    expect(saved).toEqual({ instanceId: INSTANCE, values: { model: 'large', timeoutMs: 3000 }, credentialKeys: ['apiKey'] });
    const stored = instances.instanceGetAll().find((i) => i.instanceId === INSTANCE)!;
    expect(stored).toMatchObject({ name: 'Mine', values: { model: 'large', timeoutMs: 3000 } });
    expect(JSON.stringify(stored)).not.toContain('sk-1');
    expect(instances.credentialGetAll(INSTANCE)).toEqual({ apiKey: 'sk-1' });
    expect(host.callsOf('plugin:credentials|set')).toHaveLength(1);

    await expect(service.setInstanceConfig(INSTANCE, { model: 'x', timeoutMs: 'soon' })).rejects.toThrow(
      `Preference "timeoutMs" of ${EXT} must be a number`,
    );
    await expect(service.setInstanceConfig(INSTANCE, { colour: 'red' })).rejects.toThrow(`${EXT} has no preference "colour"`);
    await expect(service.setInstanceConfig('nope', {})).rejects.toThrow('Instance not found: nope');
    expect(instances.instanceGetAll().find((i) => i.instanceId === INSTANCE)!.values).toEqual({ model: 'large', timeoutMs: 3000 });

    await service.setInstanceConfig(INSTANCE, { timeoutMs: null });
    expect(instances.instanceGetAll().find((i) => i.instanceId === INSTANCE)!.values).toEqual({ model: 'large' });
  });

  it('toggles and batch-sets instances, changing nothing when one id is unknown', async () => {
    const { instances, service } = await withBuiltin();
    const enabled = () => instances.instanceGetAll().find((i) => i.instanceId === INSTANCE)!.enabled;
    expect(service.toggleInstanceEnabled(INSTANCE)).toEqual({ instanceId: INSTANCE, enabled: false });
    expect(enabled()).toBe(false);
    expect(() => service.setInstancesEnabled([INSTANCE, 'nope'], true)).toThrow('Instance not found: nope');
    expect(enabled()).toBe(false);
    expect(service.setInstancesEnabled([INSTANCE], true)).toEqual({ updated: [INSTANCE] });
    expect(service.setInstancesEnabled([INSTANCE], true)).toEqual({ updated: [] });
    expect(enabled()).toBe(true);

    const created = service.createInstance(EXT, 'Second');
    await vi.waitFor(() =>
      expect(service.capabilityInstanceIndex.all.filter((e) => e.instanceId === created.instanceId)).toMatchObject([{ capabilityId: 'translate', enabled: true }]),
    );
  });

  it('prepares a file install for the user to confirm and installs nothing before', async () => {
    const { host, service } = await withBuiltin();
    const manifest = sampleManifest({ id: 'community.dict', version: '1.0.0' });
    host.handle('extension_install_from_file', () => ({ tempId: 'tmp1', manifestStr: JSON.stringify(manifest), packageHash: 'cd'.repeat(32) }));
    host.handle('extension_finalize_install', () => null);
    const shown = vi.fn(async () => undefined);
    await expect(service.installFromFile('/tmp/dict.velnorext', shown)).resolves.toEqual({
      status: 'awaiting-confirmation',
      extensionId: 'extension:community/community.dict',
      isUpdate: false,
      name: 'Sample Translate',
      version: '1.0.0',
      permissions: ['network'],
      packageHash: 'cd'.repeat(32),
    });
    expect(shown).toHaveBeenCalledTimes(1);
    expect(host.callsOf('extension_finalize_install')).toEqual([]);
    expect(service.installState().pending).toMatchObject({ extensionId: 'extension:community/community.dict', source: 'file' });

    host.handle('extension_install_from_file', () => ({ tempId: 'tmp2', manifestStr: JSON.stringify(sampleManifest({ id: 'builtin.translate' })), packageHash: 'ef'.repeat(32) }));
    await expect(service.installFromFile('/tmp/fake.velnorext', shown)).rejects.toThrow('is built in and cannot be replaced by a community package');
    await expect(service.uninstallInstalledExtension(service.catalog, EXT)).rejects.toThrow(`Built-in extension cannot be uninstalled: ${EXT}`);
  });

  it('derives identities and lists the official sources', async () => {
    const { service } = await withBuiltin();
    expect(service.deriveIdentity({ id: 'example' }, { installSource: 'repo', version: '2.0.0' })).toMatchObject({
      extensionId: 'extension:community/example',
      origin: 'community',
      version: '2.0.0',
      installedVersion: null,
    });
    expect(service.deriveIdentity({ id: 'builtin.translate' }, { installSource: 'builtin' })).toMatchObject({ extensionId: EXT, installedVersion: '1.2.0' });
    expect(() => service.deriveIdentity({ id: 'builtin.translate' }, { installSource: 'file' })).toThrow('cannot be replaced by a community package');
    expect(() => service.deriveIdentity({ id: 'x' }, { installSource: 'builtin' })).toThrow('Extension "x" is not built in');
    expect(() => service.deriveIdentity({ id: 'x' }, {})).toThrow('Unknown install source: undefined');
    expect(service.officialSources()).toEqual([
      { source: 'builtin', origin: 'official', localIds: ['builtin.translate'] },
      { source: 'official-source', origin: 'official', localIds: [] },
    ]);
  });
});
