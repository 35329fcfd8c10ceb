// Which executables are bound to the surface slots (`surface.bindings`). All
// operations run one after another, wait for the settings store, check the
// slot id, and write only when the list changed.
import { parseCapabilityRefKey } from '../shell/instances/refs';
import { surfaceSlot } from './eligibility';

export type ExecutableRef =
  | { type: 'catalog-executable'; executableId: string }
  | { type: 'capability-instance'; capabilityRef: string }
  | { type: 'workflow'; workflowId: string };

export interface SurfaceBinding {
  id: string;
  slotId: string;
  executableRef: ExecutableRef;
  enabled?: boolean;
}

export interface BindingStorage {
  ready(): Promise<void>;
  read(): unknown;
  write(bindings: SurfaceBinding[]): Promise<void>;
}

export function refKeyOf(ref: ExecutableRef): string {
  switch (ref.type) {
    case 'catalog-executable':
      return `catalog-executable:${ref.executableId}`;
    case 'capability-instance':
      return `capability-instance:${ref.capabilityRef}`;
    default:
      return `workflow:${ref.workflowId}`;
  }
}

export function bindingOf(slotId: string, ref: ExecutableRef): SurfaceBinding {
  return { id: `${slotId}:${refKeyOf(ref)}`, slotId, executableRef: ref };
}

function isRef(value: unknown): value is ExecutableRef {
  const r = value as Record<string, unknown> | null;
  if (!r || typeof r !== 'object') return false;
  return (
    (r.type === 'catalog-executable' && typeof r.executableId === 'string') ||
    (r.type === 'capability-instance' && typeof r.capabilityRef === 'string') ||
    (r.type === 'workflow' && typeof r.workflowId === 'string')
  );
}

/** The list with malformed entries and later duplicates of the same slot and reference dropped. */
export function normalizeBindings(value: unknown): SurfaceBinding[] {
  const seen = new Set<string>();
  const out: SurfaceBinding[] = [];
  for (const raw of Array.isArray(value) ? value : []) {
    const b = raw as Record<string, unknown>;
    if (!b || typeof b.slotId !== 'string' || !isRef(b.executableRef)) continue;
    const binding = { ...bindingOf(b.slotId, b.executableRef), ...(b.enabled === false ? { enabled: false } : {}) };
    if (seen.has(binding.id)) continue;
    seen.add(binding.id);
    out.push(binding);
  }
  return out;
}

const capabilityRefOf = (b: SurfaceBinding) => (b.executableRef.type === 'capability-instance' ? b.executableRef.capabilityRef : null);

export class SurfaceBindings {
  private queue: Promise<unknown> = Promise.resolve();

  constructor(private readonly storage: BindingStorage) {}

  private run<T>(slotId: string | null, task: (list: SurfaceBinding[]) => { next?: SurfaceBinding[]; result: T }): Promise<T> {
    const step = async () => {
      await this.storage.ready();
      if (slotId !== null) surfaceSlot(slotId);
      const list = normalizeBindings(this.storage.read());
      const { next, result } = task(list);
      if (next) {
        const normal = normalizeBindings(next);
        if (JSON.stringify(normal) !== JSON.stringify(list)) await this.storage.write(normal);
      }
      return result;
    };
    const run = this.queue.then(step, step);
    this.queue = run.catch(() => {});
    return run;
  }

  getSlot(slotId: string): Promise<SurfaceBinding[]> {
    return this.run(slotId, (list) => ({ result: list.filter((b) => b.slotId === slotId) }));
  }

  getAll(): Promise<SurfaceBinding[]> {
    return this.run(null, (list) => ({ result: list }));
  }

  setSlot(slotId: string, bindings: SurfaceBinding[]): Promise<void> {
    return this.run(slotId, (list) => ({ next: [...list.filter((b) => b.slotId !== slotId), ...bindings.map((b) => ({ ...b, slotId }))], result: undefined }));
  }

  assign(slotId: string, ref: ExecutableRef): Promise<SurfaceBinding> {
    return this.run(slotId, (list) => {
      const binding = bindingOf(slotId, ref);
      const existing = list.find((b) => b.id === binding.id);
      return existing ? { result: existing } : { next: [...list, binding], result: binding };
    });
  }

  assignCapabilityInstance(slotId: string, capabilityRef: string) {
    return this.assign(slotId, { type: 'capability-instance', capabilityRef });
  }

  assignCatalogExecutable(slotId: string, executableId: string) {
    return this.assign(slotId, { type: 'catalog-executable', executableId });
  }

  assignWorkflow(slotId: string, workflowId: string) {
    return this.assign(slotId, { type: 'workflow', workflowId });
  }

  unassign(bindingId: string): Promise<void> {
    return this.run(null, (list) => ({ next: list.filter((b) => b.id !== bindingId), result: undefined }));
  }

  unassignRef(slotId: string, ref: ExecutableRef): Promise<void> {
    const id = bindingOf(slotId, ref).id;
    return this.run(slotId, (list) => ({ next: list.filter((b) => b.id !== id), result: undefined }));
  }

  removeRefKey(refKey: string): Promise<void> {
    return this.run(null, (list) => ({ next: list.filter((b) => refKeyOf(b.executableRef) !== refKey), result: undefined }));
  }

  removeCapabilityRef(capabilityRef: string): Promise<void> {
    return this.removeRefKey(`capability-instance:${capabilityRef}`);
  }

  /** Drops every capability binding owned by a service instance. */
  pruneInstance(instanceId: string): Promise<void> {
    return this.run(null, (list) => ({
      next: list.filter((b) => {
        const ref = capabilityRefOf(b);
        return !ref || parseCapabilityRefKey(ref)?.ownerId !== instanceId;
      }),
      result: undefined,
    }));
  }

  /** Drops capability bindings whose instance is gone or whose reference is not valid; answers what it removed. */
  pruneOrphans(liveInstanceIds: ReadonlySet<string>, validRefs?: ReadonlySet<string>): Promise<string[]> {
    return this.run(null, (list) => {
      const removed: string[] = [];
      const next = list.filter((b) => {
        const ref = capabilityRefOf(b);
        if (!ref) return true;
        const parsed = parseCapabilityRefKey(ref);
        const orphan = !parsed || (parsed.ownerType === 'service' && !liveInstanceIds.has(parsed.ownerId)) || (validRefs !== undefined && !validRefs.has(ref));
        if (orphan) removed.push(ref);
        return !orphan;
      });
      return { next, result: removed };
    });
  }
}
