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

  it('turns an installed package off and on: its services stop running and come back without a restart', async () => {
    const { host, service, store } = await withBuiltin();
    const PACKAGE = 'extension:community/community.dict';
    host.handle('extension_install_from_file', () => ({ tempId: 'tmp1', manifestStr: JSON.stringify(sampleManifest({ id: 'community.dict' })), packageHash: 'cd'.repeat(32) }));
    host.handle('extension_finalize_install', () => null);
    host.handle('extension_read_external', () => `velnor.on('capability.run', (p) => p.input)`);
    await service.installFromFile('/tmp/dict.velnorext', async () => undefined);
    await service.extensionInstalls.confirm(service.installState().pending!);
    const { instance, capabilityInstanceRefKeys: [refKey] } = await service.createInstance(PACKAGE, 'Dictionary');
    const provider = () => service.capabilityRoutingSnapshot()[0].providers.find((p) => p.refKey === refKey);
    await vi.waitFor(() => expect(provider()?.status).toBe('ready'));
    const runtime = service.getExtensionRuntime();
    await runtime.hostFor(instance.instanceId);

    await service.setExtensionEnabled(PACKAGE, false);
    expect(store.localGet('local.extensions.disabled')).toEqual([PACKAGE]);
    expect(service.capabilityInstanceIndex.getEntry(refKey)).toMatchObject({ enabled: false, disabledReason: 'extension-disabled' });
    expect(provider()).toMatchObject({ status: 'unavailable' });
    await vi.waitFor(() => expect(runtime.getInstanceHost(instance.instanceId)).toBeUndefined());
    await expect(runtime.hostFor(instance.instanceId)).rejects.toThrow(`Extension is disabled: ${PACKAGE}`);
    expect(service.catalogState().entries.find((e) => e.extensionId === PACKAGE)).toMatchObject({ enabled: false });

    await service.setExtensionEnabled(PACKAGE, true);
    expect(store.localGet('local.extensions.disabled')).toEqual([]);
    expect(provider()?.status).toBe('ready');
    await expect(runtime.hostFor(instance.instanceId)).resolves.toMatchObject({ instanceId: instance.instanceId });

    await expect(service.setExtensionEnabled(EXT, false)).rejects.toThrow(`Built-in extension cannot be disabled: ${EXT}`);
    await expect(service.setExtensionEnabled('extension:community/nope', false)).rejects.toThrow('Extension not found: extension:community/nope');
    expect(store.localGet('local.extensions.disabled')).toEqual([]);

    // An uninstall forgets the switch: the next install of the package starts on.
    host.handle('extension_remove', () => null);
    await service.setExtensionEnabled(PACKAGE, false);
    await service.uninstallInstalledExtension(service.catalog, PACKAGE);
    expect(store.localGet('local.extensions.disabled')).toEqual([]);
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

// Setting up all the built-ins starts their sandboxes: slow on a busy machine.
const BUILTIN_START_TIMEOUT_MS = 180_000;

describe('first start with the built-in extensions', () => {
  async function firstStart(language: string) {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue([language]);
    const main = await mainWindow();
    await import('./builtins');
    await main.service.loadBundledExtensions();
    const refOf = (name: string, capabilityId: string, templateId?: string) =>
      main.instances
        .capabilityInstanceGetAll()
        .find((r) => r.instanceId === `extension:official/velnor.${name}#default` && r.capabilityId === capabilityId && (!templateId || r.templateId === templateId))
        ?.capabilityInstanceRefKey as string | undefined;
    return { ...main, refOf };
  }

  const item = (executableId: string | undefined) => ({ id: executableId, type: 'executable', executableId });
  const group = (role: string, label: string, icon: string, children: unknown[]) => ({
    id: role, type: 'group', enabled: true, groupRole: role, label, icon, triggerMode: 'hover', presentation: 'arc', children,
  });

  it('sets up the services that need no key, seeds the layout for outside mainland China, and a second start changes nothing', async () => {
    const { service, store, instances, refOf } = await firstStart('en-US');
    const seeded = instances.instanceGetAll().map((i) => i.instanceId);
    expect(seeded).toEqual(expect.arrayContaining(['extension:official/velnor.apertium#default', 'extension:official/velnor.mymemory#default']));
    // These need a key, a model or a server of the user's.
    for (const name of ['ai', 'libretranslate', 'deepl', 'ocr-space', 'eudic', 'dictd', 'anki']) {
      expect(seeded).not.toContain(`extension:official/velnor.${name}#default`);
    }
    const present = (ids: Array<string | undefined>) => ids.filter((id): id is string => id !== undefined).map(item);
    const searches = ['google', 'x', 'bing', 'youtube', 'reddit', 'tiktok', 'wikipedia'].map((t) => refOf('web-search', 'search', t));
    expect(store.storeGet('capsule.layout')).toEqual([
      item('app:translation/selection-translate'),
      ...present([refOf('google-translate', 'translate'), refOf('bing-translate', 'translate')]),
      item('app:core/open-in-browser'),
      ...(searches.some(Boolean) ? [group('default-search', 'Search', 'Search', present(searches))] : []),
      group('default-system', 'System', 'Keyboard', [
        item('app:core/copy'), item('app:core/cut'), item('app:core/paste'), ...present([refOf('speech', 'speak')]), item('app:keyboard/select-all'),
      ]),
    ]);
    const set = store.storeGet('translation.defaultSet') as { members: Array<{ capabilityInstanceRefKey: string; enabled: boolean }> };
    const running = set.members.filter((m) => m.enabled).map((m) => m.capabilityInstanceRefKey);
    expect(running).toEqual([refOf('google-translate', 'translate'), refOf('bing-translate', 'translate'), refOf('apertium', 'translate')].filter(Boolean));
    expect(set.members.find((m) => m.capabilityInstanceRefKey === refOf('mymemory', 'translate'))).toMatchObject({ enabled: false });
    expect(instances.instanceGetAll().find((i) => i.instanceId === 'extension:official/velnor.apertium#default')?.values).toEqual({});

    const before = { layout: store.storeGet('capsule.layout'), set: store.storeGet('translation.defaultSet'), instances: instances.instanceGetAll().length, caps: instances.capabilityInstanceGetAll().length };
    await service.loadBundledExtensions();
    expect({ layout: store.storeGet('capsule.layout'), set: store.storeGet('translation.defaultSet'), instances: instances.instanceGetAll().length, caps: instances.capabilityInstanceGetAll().length }).toEqual(before);
  }, BUILTIN_START_TIMEOUT_MS);

  it('leads with the Youdao dictionary for Chinese in mainland China', async () => {
    const { store, refOf } = await firstStart('zh-CN');
    const layout = store.storeGet('capsule.layout') as Array<{ executableId?: string }>;
    const lookups = [refOf('youdao-dictionary', 'lookup'), refOf('google-translate', 'translate')].filter(Boolean);
    expect(layout.slice(1, 1 + lookups.length).map((i) => i.executableId)).toEqual(lookups);
  }, BUILTIN_START_TIMEOUT_MS);
});

describe('services page in Korean', () => {
  it('shows each seeded built-in by its Korean name', async () => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['ko-KR']);
    const { service, instances } = await mainWindow();
    const { initI18n } = await import('../shell/i18n');
    await initI18n('ko');
    const { BUILTIN_EXTENSIONS } = await import('./builtins');
    await service.loadBundledExtensions();
    const { createElement } = await import('react');
    const { render, screen, cleanup } = await import('@testing-library/react');
    const { ServicesPage } = await import('./pages/ServicesPage');
    render(createElement(ServicesPage, { tab: null, onTabChange: () => undefined, meta: null, requestSerial: 0 }));
    const seeded = new Set(instances.instanceGetAll().map((i) => String(i.extensionId)));
    expect(seeded.size).toBeGreaterThan(5);
    for (const extension of BUILTIN_EXTENSIONS.filter((e) => seeded.has(`extension:official/velnor.${e.name}`))) {
      // The card's title counts: a service may be named like its capability, and the list of services to add names it too.
      const named = await screen.findAllByText(extension.locales.ko!.name as string, undefined, { timeout: 15_000 });
      expect(named.some((node) => node.classList.contains('vl-card__title') && node.closest('[data-instance-id]'))).toBe(true);
    }
    cleanup();
  }, BUILTIN_START_TIMEOUT_MS);
});
