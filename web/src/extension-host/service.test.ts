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
