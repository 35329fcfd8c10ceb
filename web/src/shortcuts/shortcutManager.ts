// Keeps `shortcuts.bindings` registered: keyboard shortcuts with the shell's
// global-shortcut service, mouse shortcuts with the host's mouse shortcut
// listener. Sync, set and clear run one after another on one queue.
import { isOfferedForShortcut, isShortcutEligibleShape } from '../executables/eligibility';
import { missingOwners } from '../executables/missing';
import type { ExecutableCatalog, ExecutableMap } from '../executables/registry';
import type { CatalogEntry, ExecutableDefinition, Point } from '../executables/types';
import { isMouseShortcut } from './shortcutStrings';

export interface GlobalShortcutService {
  register(shortcut: string, handler: (event: { shortcut: string; state: string }) => void): Promise<void>;
  unregister(shortcut: string): Promise<void>;
  unregisterAll(): Promise<void>;
  isRegistered(shortcut: string): Promise<boolean>;
}

export interface ShortcutManagerDeps {
  catalog: ExecutableCatalog;
  executables: ExecutableMap;
  service: GlobalShortcutService;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T>(event: string, handler: (event: { payload: T }) => void): Promise<() => void>;
  readBindings(): Record<string, string>;
  writeBindings(bindings: Record<string, string>): Promise<void>;
  recomputeMissing(): void;
  run(definition: ExecutableDefinition, point?: Point): Promise<void>;
  toast(message: string, level: 'error'): Promise<void>;
}

export const SHORTCUT_ERRORS = {
  unsupported: 'settings.shortcut.error.unsupportedCapability',
  osConflict: 'shortcut.error.osConflict',
  nativeSyncFailed: 'shortcut.error.nativeSyncFailed',
} as const;

interface Snapshot {
  active: Map<string, string>;
  byFeature: Map<string, string>;
}

export class ShortcutManager {
  private active = new Map<string, string>(); // shortcut → executable id
  private byFeature = new Map<string, string>(); // executable id → shortcut
  private paused = false;
  private listeners = new Set<(event: { executableId: string }) => void>();
  private mouseListener: (() => void) | null = null;
  private mouseListenerStarting: Promise<void> | null = null;
  private queue: Promise<unknown> = Promise.resolve();
  private initialised = false;

  constructor(private readonly deps: ShortcutManagerDeps) {}

  private enqueue<T>(task: () => Promise<T>): Promise<T> {
    const run = this.queue.then(task, task);
    this.queue = run.catch(() => {});
    return run;
  }

  async init(): Promise<void> {
    if (this.initialised) return;
    this.initialised = true;
    await this.deps.invoke('stop_mouse_capture').catch(() => {});
    this.deps.catalog.subscribe(() => void this.sync());
    await this.sync();
    const bindings = this.deps.readBindings();
    const hasMouse = Object.values(bindings).some(isMouseShortcut);
    console.info(`[ShortcutManager] init: hasMouseKeybindings=${hasMouse}, keybindings=${JSON.stringify(bindings)}`);
  }

  isEligible(id: string): boolean {
    return isOfferedForShortcut(this.deps.catalog.get(id));
  }

  canFeatureUseShortcut(entry: Pick<CatalogEntry, 'input' | 'requiresCapabilities'>): boolean {
    return isShortcutEligibleShape(entry.input ?? 'text', entry.requiresCapabilities);
  }

  getKeybinding(id: string): string | undefined {
    return this.deps.readBindings()[id];
  }

  findConflict(shortcut: string, id: string): string | null {
    const other = Object.entries(this.deps.readBindings()).find(([key, value]) => value === shortcut && key !== id);
    return other ? other[0] : null;
  }

  subscribeExecution(listener: (event: { executableId: string }) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The active shortcuts, for diagnostics. */
  activeShortcuts(): Record<string, string> {
    return Object.fromEntries(this.active);
  }

  sync(): Promise<void> {
    return this.enqueue(() => this.syncNow());
  }

  private async syncNow(): Promise<void> {
    const bindings = { ...this.deps.readBindings() };
    const pruned: string[] = [];
    for (const id of Object.keys(bindings)) {
      if (missingOwners(this.deps.catalog.get(id)).includes('shortcut')) {
        pruned.push(id);
        delete bindings[id];
      }
    }
    const snapshot = this.snapshot();
    for (const [id, shortcut] of [...this.byFeature]) {
      if (!this.isEligible(id) || bindings[id] !== shortcut) await this.release(id);
    }
    for (const [id, shortcut] of Object.entries(bindings)) {
      if (this.isEligible(id) && !this.byFeature.has(id)) await this.register(id, shortcut);
    }
    try {
      await this.pushMouseShortcuts();
    } catch (error) {
      await this.restore(snapshot);
      await this.pushMouseShortcuts().catch(() => {});
      await this.reportSyncError(error);
    }
    if (pruned.length) {
      try {
        await this.deps.writeBindings(bindings);
        this.deps.recomputeMissing();
      } catch (error) {
        console.error('[ShortcutManager] failed to prune missing shortcut bindings:', error);
      }
    }
  }

  setKeybinding(id: string, shortcut: string): Promise<string | null> {
    return this.enqueue(async () => {
      if (!this.isEligible(id)) return SHORTCUT_ERRORS.unsupported;
      const snapshot = this.snapshot();
      const bindings = { ...this.deps.readBindings() };
      await this.release(id);
      const holder = this.active.get(shortcut);
      const previousHolder = Object.entries(bindings).find(([key, value]) => value === shortcut && key !== id)?.[0];
      if (holder && holder !== id) await this.release(holder);
      if (previousHolder) delete bindings[previousHolder];
      if (!(await this.register(id, shortcut))) {
        await this.restore(snapshot);
        return SHORTCUT_ERRORS.osConflict;
      }
      bindings[id] = shortcut;
      return this.commit(snapshot, bindings);
    });
  }

  clearKeybinding(id: string): Promise<string | null> {
    return this.enqueue(async () => {
      const snapshot = this.snapshot();
      const bindings = { ...this.deps.readBindings() };
      await this.release(id);
      delete bindings[id];
      return this.commit(snapshot, bindings);
    });
  }

  /** Pushes the mouse shortcuts and writes the bindings; on failure puts the previous state back. */
  private async commit(snapshot: Snapshot, bindings: Record<string, string>): Promise<string | null> {
    try {
      await this.pushMouseShortcuts();
      await this.deps.writeBindings(bindings);
      return null;
    } catch (error) {
      await this.restore(snapshot);
      await this.pushMouseShortcuts().catch(() => {});
      await this.reportSyncError(error);
      return SHORTCUT_ERRORS.nativeSyncFailed;
    }
  }

  /** Mouse-button presses start no shortcut until cleared (a screenshot capture is on screen). */
  markShortcutsPaused(): void {
    this.paused = true;
  }

  clearShortcutsPaused(): void {
    this.paused = false;
  }

  async pauseShortcuts(): Promise<void> {
    console.info('[ShortcutManager] pauseShortcuts called', new Error().stack?.split('\n')[2]?.trim() ?? '');
    this.paused = true;
    await Promise.all([
      this.deps.service.unregisterAll().catch((error) => console.error('Failed to unregister shortcut:', error)),
      this.deps.invoke('start_mouse_capture').catch((error) => console.error('[ShortcutManager] start_mouse_capture failed:', error)),
    ]);
    console.info('[ShortcutManager] pauseShortcuts done');
  }

  async resumeShortcuts(): Promise<void> {
    console.info('[ShortcutManager] resumeShortcuts called', new Error().stack?.split('\n')[2]?.trim() ?? '');
    this.paused = false;
    const keyboard = [...this.active].filter(([shortcut]) => !isMouseShortcut(shortcut));
    await Promise.all([
      ...keyboard.map(([shortcut, id]) =>
        this.deps.service
          .register(shortcut, this.keyboardHandler(id))
          .catch((error) => console.error(`[ShortcutManager] resumeShortcuts: failed to re-register "${shortcut}":`, error)),
      ),
      this.deps.invoke('stop_mouse_capture').catch((error) => console.error('[ShortcutManager] stop_mouse_capture failed:', error)),
    ]);
    console.info('[ShortcutManager] resumeShortcuts done');
  }

  /** Registers a keyboard shortcut with the service, first releasing a previous one and a stale registration. */
  async registerShortcut(shortcut: string, handler: (event: { shortcut: string; state: string }) => void, previous?: string): Promise<void> {
    const release = async (s: string) => {
      try {
        await this.deps.service.unregister(s);
      } catch (error) {
        console.error('Failed to unregister shortcut:', error);
      }
    };
    if (previous) await release(previous);
    if (await this.deps.service.isRegistered(shortcut).catch(() => false)) await release(shortcut);
    await this.deps.service.register(shortcut, handler);
  }

  unregisterShortcut(shortcut: string): Promise<void> {
    return this.deps.service.unregister(shortcut);
  }

  unregisterAllShortcut(): Promise<void> {
    return this.deps.service.unregisterAll();
  }

  private keyboardHandler(id: string) {
    return (event: { state: string }) => {
      if (event.state !== 'Pressed') return;
      const definition = this.deps.executables.get(id);
      if (!definition) return;
      this.tell(id);
      void this.deps.run(definition);
    };
  }

  private tell(executableId: string): void {
    for (const listener of [...this.listeners]) {
      try {
        listener({ executableId });
      } catch (error) {
        console.error('[ShortcutManager] execution listener failed:', error);
      }
    }
  }

  private async register(id: string, shortcut: string): Promise<boolean> {
    if (!this.isEligible(id) || !this.deps.executables.get(id)) return false;
    if (isMouseShortcut(shortcut)) {
      this.active.set(shortcut, id);
      this.byFeature.set(id, shortcut);
      console.info(`[ShortcutManager] registered mouse shortcut "${shortcut}" → "${id}"`);
      return true;
    }
    try {
      await this.registerShortcut(shortcut, this.keyboardHandler(id));
      this.active.set(shortcut, id);
      this.byFeature.set(id, shortcut);
      return true;
    } catch (error) {
      console.error(`[ShortcutManager] Failed to register shortcut "${shortcut}" for "${id}":`, error);
      return false;
    }
  }

  private async release(id: string): Promise<void> {
    const shortcut = this.byFeature.get(id);
    if (shortcut === undefined) return;
    this.byFeature.delete(id);
    if (this.active.get(shortcut) === id) this.active.delete(shortcut);
    if (!isMouseShortcut(shortcut)) {
      await this.deps.service.unregister(shortcut).catch((error) => console.error('Failed to unregister shortcut:', error));
    }
  }

  private snapshot(): Snapshot {
    return { active: new Map(this.active), byFeature: new Map(this.byFeature) };
  }

  /** Puts the maps back and makes the service's keyboard registrations match them again. */
  private async restore(snapshot: Snapshot): Promise<void> {
    for (const [shortcut] of this.active) {
      if (!isMouseShortcut(shortcut) && snapshot.active.get(shortcut) !== this.active.get(shortcut)) {
        await this.deps.service.unregister(shortcut).catch(() => {});
      }
    }
    for (const [shortcut, id] of snapshot.active) {
      if (!isMouseShortcut(shortcut) && this.active.get(shortcut) !== id) {
        await this.registerShortcut(shortcut, this.keyboardHandler(id)).catch((error) =>
          console.error(`[ShortcutManager] Failed to register shortcut "${shortcut}" for "${id}":`, error),
        );
      }
    }
    this.active = snapshot.active;
    this.byFeature = snapshot.byFeature;
  }

  private async pushMouseShortcuts(): Promise<void> {
    const mouse = [...this.active.keys()].filter(isMouseShortcut).sort();
    if (mouse.length) {
      await this.startMouseListener();
      await this.deps.invoke('set_mouse_shortcuts', { shortcuts: mouse });
      await this.deps.invoke('start_mouse_shortcut_listener');
    } else {
      await this.deps.invoke('set_mouse_shortcuts', { shortcuts: [] });
      this.mouseListener?.();
      this.mouseListener = null;
      await this.deps.invoke('stop_mouse_shortcut_listener');
    }
  }

  private async startMouseListener(): Promise<void> {
    if (this.mouseListener || this.mouseListenerStarting) {
      console.info('[ShortcutManager] mouse listener already running, skip');
      return;
    }
    console.info('[ShortcutManager] starting mouse-button-pressed listener');
    this.mouseListenerStarting = this.deps
      .listen<{ shortcut: string; cursor?: Point }>('mouse-button-pressed', ({ payload }) => this.onMousePressed(payload))
      .then((stop) => {
        this.mouseListener = stop;
        console.info('[ShortcutManager] mouse-button-pressed listener registered');
      })
      .finally(() => {
        this.mouseListenerStarting = null;
      });
    await this.mouseListenerStarting;
  }

  private onMousePressed(payload: { shortcut: string; cursor?: Point }): void {
    console.info(
      `[ShortcutManager] mouse-button-pressed received: "${payload.shortcut}", paused=${this.paused}, activeShortcuts=${JSON.stringify([...this.active])}`,
    );
    if (this.paused) return;
    const id = this.active.get(payload.shortcut);
    const definition = id ? this.deps.executables.get(id) : undefined;
    if (!id || !definition) return;
    this.tell(id);
    void this.deps.run(definition, payload.cursor);
  }

  private async reportSyncError(error: unknown): Promise<void> {
    console.error('[ShortcutManager] mouse shortcut native sync failed:', error);
    try {
      await this.deps.toast('Failed to sync mouse shortcut state', 'error');
    } catch (toastError) {
      console.error('[ShortcutManager] failed to show mouse shortcut sync error:', toastError);
    }
  }
}
