// The stores over the real store layer (adapter, mutations, migrations) with
// the store service and the credentials service held in memory.
import { describe, expect, it, vi } from 'vitest';

import { MemoryHost, settle } from './__fixtures__/memoryKv';
import type { HostTransport } from '../../host';
import { MutationLock, STORE_BASELINE_GENERATION, TaskQueue } from '../store';
import { MemoryStoreHost } from '../store/testing/memory-store-host';

async function boot(files: Record<string, Record<string, unknown>>) {
  vi.resetModules();
  const storeHost = new MemoryStoreHost();
  for (const [name, content] of Object.entries(files)) storeHost.writeFile(name, content);
  const credentials = new MemoryHost();
  const pageTransport = storeHost.transport('main');
  const transport: HostTransport = {
    ...pageTransport,
    invoke: (cmd, args) =>
      cmd.startsWith('plugin:credentials|') ? credentials.invoke(cmd, args) : pageTransport.invoke(cmd, args),
  };
  (await import('../../host')).setTransport(transport);
  const { createStoreKvLayer } = await import('./storeLayerBinding');
  (await import('./kvLayer')).setKvLayer(
    createStoreKvLayer({
      service: storeHost.client('main'),
      resolvePath: async (name) => storeHost.pathOf(name),
      lock: new MutationLock(new TaskQueue()),
      onCloseRequested: () => () => {},
    }),
  );
  const stores = await import('./index');
  return { stores, storeHost, credentials };
}

const current = { __version: 1, __revision: 0, __schemaGeneration: STORE_BASELINE_GENERATION };
const FIELDS = 'extension/ext.a/instances/ext.a#1/fields';

describe('stores over the store layer', () => {
  it('a plain secret in credentials.json moves to the credential store and the saved file keeps the marker', async () => {
    const { stores, storeHost, credentials } = await boot({
      'credentials.json': { ...current, [`${FIELDS}::apiKey`]: 'legacy-secret' },
    });
    await stores.initCredentialStore();
    expect(stores.getCredentialStoreError()).toBeNull();
    expect(stores.credentialGet('ext.a#1', 'apiKey')).toBe('legacy-secret');
    expect(credentials.secrets.get(`${FIELDS}::apiKey`)).toBe('legacy-secret');
    const saved = storeHost.saved('credentials.json')!;
    expect(JSON.stringify(saved)).not.toContain('legacy-secret');
    expect(saved[`${FIELDS}::apiKey`]).toMatchObject({ __velnorStoreEnvelope: 1, value: { __velnorCredentialRef: 1 } });

    await stores.credentialSet('ext.a#1', 'token', 'tok-2');
    expect(JSON.stringify(storeHost.saved('credentials.json'))).not.toContain('tok-2');
  });

  it('instances persist through mutations and survive a restart of the store', async () => {
    const { stores, storeHost } = await boot({});
    await stores.initInstanceStore();
    expect(stores.isInstanceStoreHealthy()).toBe(true);
    stores.instanceUpsert({ instanceId: 'ext.a#1', updatedAt: 0, name: 'A' });
    stores.instanceRemove('ext.b#1');
    await stores.instanceFlushPendingWrites();
    await settle();
    const saved = storeHost.saved('instances.json')!;
    expect(saved.__schemaGeneration).toBe(STORE_BASELINE_GENERATION);
    await stores.initInstanceStore();
    expect(stores.instanceGetRawEntries().map((e) => e.instanceId)).toEqual(['ext.a#1', 'ext.b#1']);
  });
});
