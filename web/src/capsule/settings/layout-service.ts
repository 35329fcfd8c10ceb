// The surface layout service: reads and writes of the capsule layout and the
// OCR panel's bottom layout, one after another, normalised both ways.
import { storeGet, storeSet } from '../../shell/store/settings-store';
import { normalizeCapsuleLayout, type CapsuleLayoutItem, type LayoutGroup } from '../layout';
import { instanceOfRef, patchItem, withoutExecutables } from './layout-edit';

export type LayoutSurface = 'capsule' | 'ocr-bottom';

const KEYS: Record<LayoutSurface, string> = { capsule: 'capsule.layout', 'ocr-bottom': 'ocr.panelLayout.bottom' };
const SLOTS: Record<string, LayoutSurface> = { 'builtin.capsule/executables': 'capsule', 'builtin.ocr/bottom-executables': 'ocr-bottom' };
const SURFACES: LayoutSurface[] = ['capsule', 'ocr-bottom'];

export interface LayoutStorage {
  read(key: string): unknown;
  write(key: string, value: unknown): Promise<void>;
}

const settingsStorage: LayoutStorage = { read: (key) => storeGet(key), write: (key, value) => storeSet(key, value) };

export class SurfaceLayoutService {
  private queue: Promise<unknown> = Promise.resolve();

  constructor(private readonly storage: LayoutStorage = settingsStorage) {}

  private run<T>(task: () => Promise<T> | T): Promise<T> {
    const next = this.queue.then(task, task);
    this.queue = next.catch(() => {});
    return next;
  }

  private read(surface: LayoutSurface): CapsuleLayoutItem[] {
    return normalizeCapsuleLayout(this.storage.read(KEYS[surface]));
  }

  private async write(surface: LayoutSurface, layout: CapsuleLayoutItem[]): Promise<void> {
    await this.storage.write(KEYS[surface], normalizeCapsuleLayout(layout));
  }

  /** Applies a change to every surface; a failing surface is logged and the others go on. */
  private async bulk(operation: string, change: (layout: CapsuleLayoutItem[], surface: LayoutSurface) => CapsuleLayoutItem[]): Promise<void> {
    for (const surface of SURFACES) {
      try {
        const layout = this.read(surface);
        const next = change(layout, surface);
        if (JSON.stringify(next) !== JSON.stringify(layout)) await this.write(surface, next);
      } catch (error) {
        console.error(`[surface-layout] ${operation} failed for ${surface}:`, error);
      }
    }
  }

  getLayout(surface: LayoutSurface): Promise<CapsuleLayoutItem[]> {
    return this.run(() => this.read(surface));
  }

  setLayout(surface: LayoutSurface, layout: CapsuleLayoutItem[]): Promise<void> {
    return this.run(() => this.write(surface, layout));
  }

  assign(executableId: string, slot: string): Promise<void> {
    return this.run(async () => {
      const surface = SLOTS[slot];
      if (!surface) throw new Error(`Unsupported surface layout slot: ${slot}`);
      const layout = this.read(surface);
      const holds = layout.some((i) => (i.type === 'executable' && i.executableId === executableId) || (i.type === 'group' && i.children.some((c) => c.type === 'executable' && c.executableId === executableId)));
      if (!holds) await this.write(surface, [...layout, { id: executableId, type: 'executable', executableId }]);
    });
  }

  unassign(executableId: string, slot: string): Promise<void> {
    return this.run(async () => {
      const surface = SLOTS[slot];
      if (!surface) throw new Error(`Unsupported surface layout slot: ${slot}`);
      await this.write(surface, withoutExecutables(this.read(surface), (id) => id === executableId));
    });
  }

  removeFromAll(executableId: string): Promise<void> {
    return this.run(() => this.bulk('removeFromAll', (layout) => withoutExecutables(layout, (id) => id === executableId)));
  }

  removeCapabilityRef(capabilityRef: string): Promise<void> {
    return this.run(() => this.bulk('removeCapabilityRef', (layout) => withoutExecutables(layout, (id) => id === capabilityRef)));
  }

  addGroup(surface: LayoutSurface, group: LayoutGroup): Promise<void> {
    return this.run(async () => {
      if (surface !== 'capsule') throw new Error('Capsule groups are only supported in capsule layout');
      await this.write('capsule', [...this.read('capsule'), group]);
    });
  }

  updateGroup(groupId: string, patch: Partial<LayoutGroup>): Promise<void> {
    return this.run(() => this.write('capsule', patchItem(this.read('capsule'), groupId, patch)));
  }

  setGroupChildren(groupId: string, children: LayoutGroup['children']): Promise<void> {
    return this.run(() => this.write('capsule', patchItem(this.read('capsule'), groupId, { children })));
  }

  pruneInstance(instanceId: string): Promise<void> {
    return this.run(() => this.bulk('pruneInstance', (layout) => withoutExecutables(layout, (id) => instanceOfRef(id) === instanceId)));
  }

  /** Removes capability items whose instance or reference is unknown; answers the removed ids. */
  pruneOrphans(knownInstanceIds: ReadonlySet<string>, knownRefs: ReadonlySet<string>): Promise<string[]> {
    return this.run(async () => {
      const removed: string[] = [];
      await this.bulk('pruneOrphans', (layout) =>
        withoutExecutables(layout, (id) => {
          const instance = instanceOfRef(id);
          const orphan = instance !== null && (!knownInstanceIds.has(instance) || !knownRefs.has(id));
          if (orphan) removed.push(id);
          return orphan;
        }),
      );
      return removed;
    });
  }
}

/** The stored layouts as they are, and normalised, for `capsule.getLayout`. */
export function storedLayouts(storage: LayoutStorage = settingsStorage): { raw: Record<LayoutSurface, unknown>; normalized: Record<LayoutSurface, unknown> } {
  const raw = { capsule: storage.read(KEYS.capsule), 'ocr-bottom': storage.read(KEYS['ocr-bottom']) };
  return { raw, normalized: { ...raw, capsule: normalizeCapsuleLayout(raw.capsule) } };
}

/** The window's one layout service. */
export const surfaceLayoutService = new SurfaceLayoutService();
