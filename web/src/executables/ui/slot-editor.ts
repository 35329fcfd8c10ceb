// The slot editor's rules: how many bound executables fit in the row, the
// list it shows while saves or a drag are in flight, promotion out of the
// overflow, references of picked ids, and saving with an optimistic list.
import { parseCapabilityRefKey } from '../../shell/instances/refs';
import { bindingOf, type ExecutableRef, type SurfaceBinding } from '../surfaceBindings';

export const SLOT_EDITOR_GAP = 4;

export interface SlotWidths {
  chip: number | null;
  overflow: number | null;
  add: number | null;
  container: number | null;
}

/** How many of n bindings stand in the row beside the add button (and the overflow button when some are left). */
export function visibleCount(n: number, w: SlotWidths, gap = SLOT_EDITOR_GAP): number {
  const { chip, overflow, add, container } = w;
  if (container === null || chip === null || overflow === null || add === null) return n;
  if (!container || !chip || !overflow || !add) return n;
  for (let k = n; k >= 0; k--) {
    const elements = 1 + (k > 0 ? 1 : 0) + (k < n ? 1 : 0);
    const width = add + (k > 0 ? k * chip + (k - 1) * gap : 0) + (k < n ? overflow : 0) + (elements - 1) * gap;
    if (width <= container) return k;
  }
  return 0;
}

/** The list shown: the optimistic list while saves are pending, else the store's; a drag preview leads. */
export function shownBindings(store: SurfaceBinding[], optimistic: SurfaceBinding[] | null, preview: SurfaceBinding[] | null): SurfaceBinding[] {
  const base = optimistic ?? store;
  if (!preview) return base;
  const ids = new Set(preview.map((b) => b.id));
  return [...preview, ...base.filter((b) => !ids.has(b.id))];
}

/** Moves one item of a list to another index. */
export function reorder<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  if (from < 0 || from >= next.length) return next;
  const [item] = next.splice(from, 1);
  next.splice(Math.max(0, Math.min(to, next.length)), 0, item);
  return next;
}

/** An overflowed binding moves to the last visible place; the one there moves into the overflow. */
export function promote(list: readonly SurfaceBinding[], bindingId: string, visible: number): SurfaceBinding[] {
  const from = list.findIndex((b) => b.id === bindingId);
  return from < 0 ? [...list] : reorder(list, from, Math.max(0, visible - 1));
}

/** The reference a picked id makes. */
export function refForPickedId(id: string): ExecutableRef {
  if (parseCapabilityRefKey(id)) return { type: 'capability-instance', capabilityRef: id };
  if (id.startsWith('user:workflow/')) return { type: 'workflow', workflowId: id };
  return { type: 'catalog-executable', executableId: id };
}

/** The id a binding refers to (executable id, capability reference or workflow id). */
export function referencedId(ref: ExecutableRef): string {
  return ref.type === 'catalog-executable' ? ref.executableId : ref.type === 'capability-instance' ? ref.capabilityRef : ref.workflowId;
}

/** The list with a picked id appended, or null when a shown binding already has that reference. */
export function withPicked(list: readonly SurfaceBinding[], slotId: string, id: string): SurfaceBinding[] | null {
  const binding = bindingOf(slotId, refForPickedId(id));
  if (list.some((b) => bindingOf(slotId, b.executableRef).id === binding.id)) return null;
  return [...list, binding];
}

export interface SlotSaverDeps {
  setBindings(slotId: string, list: SurfaceBinding[]): Promise<void>;
  onDirty?: () => void;
  notifyError(slotId: string, error: unknown): void;
  changed(): void;
}

/** Saves of one slot: the last list handed to a save shows until every pending save has ended. */
export class SlotSaver {
  optimistic: SurfaceBinding[] | null = null;
  pending = 0;

  constructor(
    private readonly slotId: string,
    private readonly deps: SlotSaverDeps,
  ) {}

  async save(list: SurfaceBinding[]): Promise<void> {
    this.optimistic = list;
    this.pending += 1;
    this.deps.onDirty?.();
    this.deps.changed();
    try {
      await this.deps.setBindings(this.slotId, list);
    } catch (error) {
      console.error('[surface-slot] save binding failed:', error);
      this.deps.notifyError(this.slotId, error);
    } finally {
      this.pending -= 1;
      if (this.pending === 0) this.optimistic = null;
      this.deps.changed();
    }
  }
}
