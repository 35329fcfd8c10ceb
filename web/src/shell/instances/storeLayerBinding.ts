// Binds these stores to the settings store layer (web/src/shell/store).
import {
  KvStoreAdapter,
  STORE_BASELINE_GENERATION,
  recordMigrationFailure,
  runStoreMigrations,
  type KvAdapterOptions,
} from '../store';
import type { KvLayer, KvStore } from './kvLayer';

function wrap(adapter: KvStoreAdapter): KvStore {
  return {
    get: (key) => adapter.get(key),
    set: (key, value) => adapter.set(key, value),
    setMany: (pairs) => adapter.setMany(pairs),
    delete: (key) => adapter.delete(key),
    snapshot: () => adapter.snapshot(),
    // Resolves once the host delivers events, so no mutation slips past the first snapshot.
    onChange: async (callback) => {
      const off = adapter.onChange((entries, mutationId, revision) => callback({ entries, mutationId, revision }));
      await adapter.changesReady();
      return off;
    },
    flushNow: () => adapter.flushNow(),
  };
}

const adapters = new WeakMap<KvStore, KvStoreAdapter>();

/** The layer over the real store service; `options` replace its host parts in tests. */
export function createStoreKvLayer(options: KvAdapterOptions = {}): KvLayer {
  return {
    baselineGeneration: STORE_BASELINE_GENERATION,
    async open(fileName, schemaVersion) {
      const adapter = await KvStoreAdapter.create(fileName, schemaVersion, options);
      const store = wrap(adapter);
      adapters.set(store, adapter);
      return store;
    },
    async runMigrations(store, migrationOptions) {
      const adapter = adapters.get(store);
      if (!adapter) throw new Error('store was not opened through the store layer');
      await runStoreMigrations(adapter, migrationOptions);
    },
    recordFailure(storeName, stepId, error) {
      recordMigrationFailure('kv', storeName, stepId, error);
    },
  };
}
