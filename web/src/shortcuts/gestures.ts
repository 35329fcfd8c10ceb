// Modifier gestures: the registry of gesture features and the manager that
// routes the host's `gesture-event` to the feature bound to a modifier slot.

export const GESTURE_SLOTS = ['LCtrl', 'RCtrl', 'LAlt', 'RAlt', 'LShift', 'RShift', 'LWin', 'RWin'] as const;
export type GestureSlot = (typeof GESTURE_SLOTS)[number];

export interface GestureHandlerContext {
  cursorPosition: unknown;
  sourceProcess: string;
  sourceHwnd: number | null;
  sourcePid: number | null;
}

type Handler = (context: GestureHandlerContext) => unknown;

export interface GestureFeature {
  id: string;
  kind: string;
  category?: string;
  label?: string;
  icon?: string;
  input?: string;
  output?: string;
  source?: { instanceId?: string; [key: string]: unknown };
  onPress?: Handler;
  onRelease?: Handler;
  onDoublePress?: Handler;
  onPersistentRelease?: Handler;
}

const HANDLERS = ['onPress', 'onRelease', 'onDoublePress', 'onPersistentRelease'] as const;

export class GestureRegistry {
  private features = new Map<string, GestureFeature>();
  private listeners = new Set<() => void>();

  register(feature: GestureFeature): boolean {
    if (feature.kind !== 'gesture') {
      console.error(`[GestureRegistry] gesture feature "${feature.id}" must have kind "gesture"`);
      return false;
    }
    if (!HANDLERS.some((h) => typeof feature[h] === 'function')) {
      console.error(`[GestureRegistry] gesture feature "${feature.id}" must implement at least one of onPress/onRelease/onDoublePress/onPersistentRelease`);
      return false;
    }
    const existing = this.features.get(feature.id);
    if (existing && existing.category !== feature.category) {
      console.warn(`[GestureRegistry] Feature "${feature.id}" category conflict: ${existing.category} → ${feature.category}`);
    }
    this.features.set(feature.id, feature);
    this.notify();
    return true;
  }

  unregister(id: string): void {
    if (this.features.delete(id)) this.notify();
  }

  unregisterByInstance(instanceId: string): void {
    let removed = false;
    for (const [id, f] of this.features) {
      if (f.source?.instanceId === instanceId) {
        this.features.delete(id);
        removed = true;
      }
    }
    if (removed) this.notify();
  }

  getById(id: string): GestureFeature | undefined {
    return this.features.get(id);
  }

  getAll(): GestureFeature[] {
    return [...this.features.values()];
  }

  /** The command-bus listing: display fields only. */
  list() {
    return this.getAll().map(({ id, label, icon, category, kind, input, output, source }) => ({ id, label, icon, category, kind, input, output, source }));
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

export interface GestureManagerDeps {
  registry: GestureRegistry;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T>(event: string, handler: (event: { payload: T }) => void): Promise<() => void>;
  readBindings(): Record<string, string>;
  writeBindings(bindings: Record<string, string>): Promise<void>;
  toast(message: string, level: 'error'): Promise<void>;
}

interface GestureEventPayload {
  slot: string;
  event: 'press' | 'release' | 'doublePress' | 'persist';
  cursor?: unknown;
  source_process?: string | null;
  source_hwnd?: number | null;
  source_pid?: number | null;
}

const EVENT_HANDLER: Record<string, (typeof HANDLERS)[number]> = {
  press: 'onPress',
  release: 'onRelease',
  doublePress: 'onDoublePress',
  persist: 'onPersistentRelease',
};

export class GestureManager {
  private state: 'idle' | 'initialising' | 'ready' = 'idle';
  private cleanups: Array<() => void> = [];

  constructor(private readonly deps: GestureManagerDeps) {}

  async init(): Promise<void> {
    if (this.state !== 'idle') return;
    this.state = 'initialising';
    this.cleanups.push(this.deps.registry.subscribe(() => void this.prune()));
    this.cleanups.push(await this.deps.listen<GestureEventPayload>('gesture-event', ({ payload }) => void this.route(payload)));
    this.state = 'ready';
    console.info('[GestureManager] initialized');
  }

  dispose(): void {
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.state = 'idle';
  }

  async prune(): Promise<void> {
    const bindings = this.deps.readBindings();
    const kept = Object.fromEntries(Object.entries(bindings).filter(([, id]) => this.deps.registry.getById(id)));
    if (Object.keys(kept).length !== Object.keys(bindings).length) await this.deps.writeBindings(kept);
  }

  async route(payload: GestureEventPayload): Promise<void> {
    const id = this.deps.readBindings()[payload.slot];
    const feature = id ? this.deps.registry.getById(id) : undefined;
    const handler = feature?.[EVENT_HANDLER[payload.event]];
    if (!feature || typeof handler !== 'function') return;
    try {
      await handler({
        cursorPosition: payload.cursor,
        sourceProcess: (payload.source_process ?? '').trim(),
        sourceHwnd: payload.source_hwnd ?? null,
        sourcePid: payload.source_pid ?? null,
      });
    } catch (error) {
      console.error(`[GestureManager] feature "${feature.id}" ${payload.event} failed:`, error);
      await this.deps.toast(error instanceof Error ? error.message : String(error), 'error').catch(() => {});
    }
  }

  setGestureBinding(slot: GestureSlot, featureId: string): Promise<void> {
    return this.deps.writeBindings({ ...this.deps.readBindings(), [slot]: featureId });
  }

  clearGestureBinding(slot: GestureSlot): Promise<void> {
    const { [slot]: _removed, ...rest } = this.deps.readBindings();
    return this.deps.writeBindings(rest);
  }

  findGestureConflict(slot: GestureSlot, featureId: string): string | null {
    const bound = this.deps.readBindings()[slot];
    return bound && bound !== featureId ? bound : null;
  }

  getSlotForFeature(featureId: string): GestureSlot | null {
    return (GESTURE_SLOTS.find((slot) => this.deps.readBindings()[slot] === featureId) as GestureSlot | undefined) ?? null;
  }

  async pauseGestures(): Promise<void> {
    await this.deps.invoke('pause_gesture_matching').catch((error) => console.error('[GestureManager] pause_gesture_matching failed:', error));
  }

  async resumeGestures(): Promise<void> {
    await this.deps.invoke('resume_gesture_matching').catch((error) => console.error('[GestureManager] resume_gesture_matching failed:', error));
  }
}

export function isGestureFeatureEntry(entry: { kind?: string; entryType?: string }): boolean {
  return entry.kind === 'gesture' || entry.entryType === 'gesture';
}
