// Stamps and migrates a store file when a facade opens it: a file of another
// baseline generation loses its data keys once; an older schema version runs
// the migrations above it in order.
import type { KvStoreAdapter } from './kv-adapter';
import { recordMigrationFailure } from './migration-health';

export interface StoreMigration {
  id: string;
  version: number;
  migrate: (data: Record<string, unknown>) => Record<string, unknown>;
}

export interface MigrationOptions {
  storeName: string;
  currentVersion: number;
  migrations: StoreMigration[];
  baselineGeneration?: string;
  /** Data keys that the move to a new baseline keeps. */
  keptByBaseline?: readonly string[];
}

async function visibleObject(adapter: KvStoreAdapter): Promise<Record<string, unknown>> {
  const { entries } = await adapter.snapshot();
  return Object.fromEntries(entries);
}

async function resetToBaseline(adapter: KvStoreAdapter, options: MigrationOptions, baseline: string): Promise<void> {
  const kept = new Set(options.keptByBaseline ?? []);
  for (const key of Object.keys(await visibleObject(adapter))) {
    if (!kept.has(key)) await adapter.delete(key);
  }
  await adapter.setVersion(options.currentVersion);
  await adapter.setSchemaGeneration(baseline);
  await adapter.flushNow();
}

export async function runStoreMigrations(adapter: KvStoreAdapter, options: MigrationOptions): Promise<void> {
  const baseline = options.baselineGeneration;
  if (baseline !== undefined && (await adapter.getSchemaGeneration()) !== baseline) {
    try {
      await resetToBaseline(adapter, options, baseline);
    } catch (error) {
      recordMigrationFailure('kv', options.storeName, '__schemaGeneration', error);
      throw error;
    }
    return;
  }

  const storedVersion = await adapter.getVersion();
  if (storedVersion >= options.currentVersion) return;

  const pending = options.migrations
    .filter((m) => m.version > storedVersion && m.version <= options.currentVersion)
    .sort((a, b) => a.version - b.version);
  let stepId = '__version';
  try {
    const before = await visibleObject(adapter);
    let data: Record<string, unknown> = structuredClone(before);
    for (const migration of pending) {
      stepId = migration.id;
      data = migration.migrate(data);
    }
    for (const key of Object.keys(before)) {
      if (!(key in data)) await adapter.delete(key);
    }
    for (const [key, value] of Object.entries(data)) await adapter.set(key, value);
    await adapter.setVersion(options.currentVersion);
    if (baseline !== undefined) await adapter.setSchemaGeneration(baseline);
    await adapter.flushNow();
  } catch (error) {
    recordMigrationFailure('kv', options.storeName, stepId, error);
    throw error;
  }
}
