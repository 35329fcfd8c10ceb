import { describe, expect, it, vi } from 'vitest';

import { sampleManifest } from './__fixtures__/manifests';
import { ExtensionCatalog } from './catalog';
import { runFirstRunSetup, type FirstRunDeps } from './firstRun';

function catalog() {
  const c = new ExtensionCatalog();
  c.loadBundled([
    {
      manifest: sampleManifest({ id: 'builtin.translate' }),
      code: 'velnor.on("capability.run", (p) => p.input)',
      defaultInstances: [{ suffix: 'default', capabilities: [{ capabilityId: 'translate' }, { capabilityId: 'gone' }] }],
    },
  ]);
  return c;
}

function deps(times: Record<string, number>) {
  const store = { times };
  const d: FirstRunDeps & { store: typeof store } = {
    store,
    installTimes: () => store.times,
    saveInstallTimes: vi.fn(async (t) => void (store.times = t)),
    addInstance: vi.fn(),
    addCapability: vi.fn(),
    seedCapsuleLayout: vi.fn(async () => undefined),
    existingOrder: () => 0,
    now: () => 42,
  };
  return d;
}

describe('first-run set-up', () => {
  it('creates the default instances of a new built-in and seeds the capsule layout once', async () => {
    const d = deps({});
    const first = await runFirstRunSetup(catalog().all(), d);
    expect(first.instances).toEqual([
      { instanceId: 'extension:official/builtin.translate#default', extensionId: 'extension:official/builtin.translate', name: '', enabled: true, order: 0, values: {} },
    ]);
    expect(first.capabilities).toHaveLength(1);
    expect(first.capabilities[0].capabilityInstanceRefKey).toMatch(/^capability-ref:v1:service:extension%3Aofficial%2Fbuiltin\.translate%23default:cap-[0-9a-z]{26}$/);
    expect(d.store.times).toEqual({ 'builtin.translate': 42 });
    expect(d.seedCapsuleLayout).toHaveBeenCalledTimes(1);

    const second = await runFirstRunSetup(catalog().all(), d);
    expect(second).toEqual({ instances: [], capabilities: [] });
    expect(d.addInstance).toHaveBeenCalledTimes(1);
    expect(d.seedCapsuleLayout).toHaveBeenCalledTimes(1);
  });

  it('sets up a built-in added later without seeding the layout again', async () => {
    const d = deps({ 'older.builtin': 1 });
    const result = await runFirstRunSetup(catalog().all(), d);
    expect(result.instances).toHaveLength(1);
    expect(d.seedCapsuleLayout).not.toHaveBeenCalled();
  });
});
