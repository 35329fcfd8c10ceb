import { describe, expect, it } from 'vitest';
import { SurfaceBindings, type SurfaceBinding } from './surfaceBindings';

function storage(initial: unknown) {
  let value = initial;
  let writes = 0;
  return {
    ready: async () => {},
    read: () => value,
    write: async (next: SurfaceBinding[]) => {
      value = next;
      writes++;
    },
    get value() {
      return value as SurfaceBinding[];
    },
    get writes() {
      return writes;
    },
  };
}

const CAPSULE = 'builtin.capsule/executables';
const REF = 'capability-ref:v1:service:inst-1:cap-1';

describe('surface bindings', () => {
  it('assigns once per reference, writes only on change, and refuses unknown slots', async () => {
    const store = storage([]);
    const bindings = new SurfaceBindings(store);
    await bindings.assignCatalogExecutable(CAPSULE, 'app:core/copy');
    await bindings.assignCatalogExecutable(CAPSULE, 'app:core/copy');
    expect(store.value).toEqual([{ id: `${CAPSULE}:catalog-executable:app:core/copy`, slotId: CAPSULE, executableRef: { type: 'catalog-executable', executableId: 'app:core/copy' } }]);
    expect(store.writes).toBe(1);
    await expect(bindings.assignWorkflow('nowhere', 'user:workflow/wf-00000001')).rejects.toThrow('Unknown surface slot: nowhere');
    expect(await bindings.getSlot(CAPSULE)).toHaveLength(1);
  });

  it('drops later duplicates and prunes orphaned capability bindings', async () => {
    const dup = { slotId: CAPSULE, executableRef: { type: 'capability-instance', capabilityRef: REF } };
    const store = storage([dup, dup, { slotId: CAPSULE, executableRef: { type: 'workflow', workflowId: 'user:workflow/wf-1' } }]);
    const bindings = new SurfaceBindings(store);
    expect(await bindings.getAll()).toHaveLength(2);
    expect(await bindings.pruneOrphans(new Set(['inst-2']))).toEqual([REF]);
    expect(store.value.map((b) => b.executableRef.type)).toEqual(['workflow']);
  });
});
