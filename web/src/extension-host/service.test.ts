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
  });

  it('leads with the Youdao dictionary for Chinese in mainland China', async () => {
    const { store, refOf } = await firstStart('zh-CN');
    const layout = store.storeGet('capsule.layout') as Array<{ executableId?: string }>;
    const lookups = [refOf('youdao-dictionary', 'lookup'), refOf('google-translate', 'translate')].filter(Boolean);
    expect(layout.slice(1, 1 + lookups.length).map((i) => i.executableId)).toEqual(lookups);
  });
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
      expect(await screen.findByText(extension.locales.ko!.name as string)).toBeTruthy();
    }
    cleanup();
  });
});
