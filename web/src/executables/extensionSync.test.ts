import { describe, expect, it, vi } from 'vitest';
import type { CapabilityIndexEntry, IndexSnapshot } from '../extension-host/capabilityIndex';
import { indexEntry } from './__fixtures__/indexEntry';
import { ExtensionExecutableSync, type CapabilityIndexLike } from './extensionSync';
import { ExecutableCatalog, ExecutableMap } from './registry';

const entry = indexEntry;

function index(): CapabilityIndexLike & { applied: IndexSnapshot[] } {
  let entries: CapabilityIndexEntry[] = [];
  let revision = 0;
  const listeners = new Set<() => void>();
  const applied: IndexSnapshot[] = [];
  return {
    applied,
    get all() {
      return entries;
    },
    get projectionRevision() {
      return revision;
    },
    applySnapshot(snapshot) {
      applied.push(snapshot);
      entries = snapshot.entries;
      revision = snapshot.projectionRevision;
      return true;
    },
    subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
  };
}

describe('extension executable sync', () => {
  it('applies newer snapshots only, retries a failed pull, and projects status and runnability', async () => {
    const map = new ExecutableMap();
    const catalog = new ExecutableCatalog();
    const idx = index();
    const answers: Array<() => unknown> = [
      () => {
        throw new Error('main not ready');
      },
      () => ({ projectionRevision: 5, projectionFingerprint: 'f', capabilityInstanceSnapshots: [entry(1), entry(2, { enabled: false }), entry(3, { configReady: false }), entry(4, { enabled: false, disabledReason: 'extension-disabled' })] }),
      () => ({ projectionRevision: 4, projectionFingerprint: 'g', capabilityInstanceSnapshots: [] }),
    ];
    const sleeps: number[] = [];
    const sync = new ExtensionExecutableSync({
      isMainWindow: false,
      index: idx,
      catalog,
      map,
      execute: vi.fn(async () => answers.shift()!()),
      listen: vi.fn(async () => () => {}),
      waitForMain: async () => {},
      recomputeMissing: vi.fn(),
      sleep: async (ms) => void sleeps.push(ms),
    });
    await sync.init();
    expect(sleeps).toEqual([250]);
    expect(catalog.get(entry(2).capabilityInstanceRefKey)).toMatchObject({ status: 'disabled', statusReason: 'extension-capability-disabled' });
    expect(catalog.get(entry(3).capabilityInstanceRefKey)).toMatchObject({ status: 'unconfigured' });
    expect(catalog.get(entry(4).capabilityInstanceRefKey)).toMatchObject({ status: 'disabled', statusReason: 'extension-disabled' });
    expect(map.list().map((d) => d.id)).toEqual([entry(1).capabilityInstanceRefKey]);
    await sync.pull();
    expect(idx.applied.map((s) => s.projectionRevision)).toEqual([5]);
  });
});
