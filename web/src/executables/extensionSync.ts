// Extension capability instances as catalog entries and executables, kept in
// step with the capability instance index. The main window rebuilds from its
// own index; other windows also pull the runtime snapshot over the bus.
import type { CapabilityIndexEntry, IndexSnapshot } from '../extension-host/capabilityIndex';
import { normalizeCapabilityResult, toOutputValue } from '../extension-host/results';
import { isShortcutEligibleShape } from './eligibility';
import type { ExecutableCatalog, ExecutableMap } from './registry';
import { catalogKind, type CatalogEntry, type CatalogStatus, type ExecutableContext, type ExecutableDefinition, type SinkDeclaration, type ValueKind } from './types';

export interface CapabilityIndexLike {
  all: CapabilityIndexEntry[];
  projectionRevision: number;
  applySnapshot(snapshot: IndexSnapshot): boolean;
  subscribe(listener: () => void): () => void;
}

export interface ExtensionSyncDeps {
  isMainWindow: boolean;
  index: CapabilityIndexLike;
  catalog: ExecutableCatalog;
  map: ExecutableMap;
  execute(command: string, args?: unknown): Promise<unknown>;
  listen<T>(event: string, handler: (event: { payload: T }) => void): Promise<() => void>;
  waitForMain(): Promise<void>;
  recomputeMissing(): void;
  sleep?(ms: number): Promise<void>;
}

const RETRY_DELAYS = [250, 1000, 3000];

function statusOf(entry: CapabilityIndexEntry): { status: CatalogStatus; statusReason?: string } {
  if (!entry.enabled) return { status: 'disabled', statusReason: entry.disabledReason === 'extension-disabled' ? 'extension-disabled' : 'extension-capability-disabled' };
  if (!entry.configReady) return { status: 'unconfigured', statusReason: 'extension-capability-unconfigured' };
  return { status: 'ready' };
}

export function capabilityCatalogEntry(entry: CapabilityIndexEntry): CatalogEntry {
  const model = entry.capabilityDisplayModel;
  const input = catalogKind(entry.input, 'text');
  return {
    id: entry.capabilityInstanceRefKey,
    label: model.qualifiedCapabilityDisplayName || entry.displayName,
    ...(entry.icon ? { icon: entry.icon } : {}),
    category: 'extension',
    source: {
      sourceType: 'extension-capability',
      ownerId: entry.instanceId,
      extensionId: entry.extensionId,
      extensionName: model.serviceDisplayName,
      instanceId: entry.instanceId,
      instanceName: model.serviceDisplayName,
      serviceDisplayName: model.serviceDisplayName,
      capabilityInstanceRefKey: entry.capabilityInstanceRefKey,
      capabilityId: entry.capabilityId,
      capabilityDisplayName: model.capabilityDisplayName,
      qualifiedCapabilityDisplayName: model.qualifiedCapabilityDisplayName,
      ...(entry.templateId ? { templateId: entry.templateId } : {}),
    },
    entryType: 'executable',
    input,
    output: catalogKind(entry.output, 'text'),
    requiresCapabilities: [],
    capabilityKind: entry.capability,
    languages: entry.languages,
    ...(entry.sink ? { sink: entry.sink as SinkDeclaration } : {}),
    ...statusOf(entry),
    shortcutEligible: isShortcutEligibleShape(input, []),
    surfaceEligibility: {
      capsule: true,
      workflow: true,
      ...(entry.capability === 'translation' ? { 'translation-panel': true } : {}),
      ...(entry.capability === 'ocr' ? { 'ocr-panel': true } : {}),
    },
  };
}

const withoutSignal = ({ signal: _signal, ...rest }: ExecutableContext) => rest;

function adapt(raw: unknown, refKey: string, sourceText: string): unknown {
  const normal = normalizeCapabilityResult(raw);
  if (normal.kind === 'failure') return { kind: 'failure', error: normal.error };
  if (normal.kind === 'cancelled') return { outcome: 'cancelled', ...(normal.feedback ? { feedback: { ...normal.feedback, level: 'info' } } : {}) };
  const output = toOutputValue(normal)!;
  return { ...output, metadata: { sourceId: refKey, sourceText, ...(output.metadata ?? {}) } };
}

export function capabilityExecutable(entry: CapabilityIndexEntry, deps: Pick<ExtensionSyncDeps, 'execute' | 'listen'>): ExecutableDefinition {
  const refKey = entry.capabilityInstanceRefKey;
  const catalog = capabilityCatalogEntry(entry);
  return {
    id: refKey,
    label: catalog.label,
    icon: catalog.icon,
    category: 'extension',
    source: { extensionId: entry.extensionId, instanceId: entry.instanceId, instanceName: entry.capabilityDisplayModel.serviceDisplayName },
    entryType: 'executable',
    input: catalog.input as ValueKind,
    output: catalog.output as ValueKind,
    requiresCapabilities: [],
    ...(catalog.sink ? { sink: catalog.sink } : {}),
    shortcutEligible: catalog.shortcutEligible,
    surfaceEligibility: catalog.surfaceEligibility,
    capabilityKind: entry.capability,
    languages: entry.languages,
    cancellable: entry.cancellable,
    async execute(context) {
      if (context.signal?.aborted) return { outcome: 'cancelled' };
      const onAbort = () => void deps.execute('extensionRuntime.cancelCapabilityInvocation', { refKey }).catch(() => {});
      context.signal?.addEventListener('abort', onAbort, { once: true });
      try {
        const raw = await deps.execute('extensionRuntime.runCapabilityInstance', { refKey, context: withoutSignal(context) });
        return adapt(raw, refKey, context.text ?? '');
      } finally {
        context.signal?.removeEventListener('abort', onAbort);
      }
    },
    async *stream(context) {
      if (context.signal?.aborted) {
        yield { outcome: 'cancelled' };
        return;
      }
      const streamId = crypto.randomUUID();
      const streamEvent = `extension-runtime:capability-instance-stream:${streamId}`;
      type Event = { streamId: string; type: 'chunk' | 'done' | 'error'; data?: unknown; error?: { message?: string; stack?: string; code?: string } };
      const queue: Event[] = [];
      let wake: (() => void) | null = null;
      const push = (event: Event) => {
        queue.push(event);
        wake?.();
      };
      const stop = await deps.listen<Event>(streamEvent, ({ payload }) => {
        if (payload?.streamId === streamId) push(payload);
      });
      const onAbort = () => {
        void deps.execute('extensionRuntime.cancelCapabilityInvocation', { refKey }).catch(() => {});
        push({ streamId, type: 'error', error: { message: 'Capability invocation cancelled', code: 'CAPABILITY_INVOCATION_CANCELLED' } });
      };
      context.signal?.addEventListener('abort', onAbort, { once: true });
      deps
        .execute('extensionRuntime.streamCapabilityInstance', { refKey, context: withoutSignal(context), streamId, streamEvent })
        .catch((error) => push({ streamId, type: 'error', error: { message: error instanceof Error ? error.message : String(error) } }));
      try {
        for (;;) {
          if (!queue.length) await new Promise<void>((resolve) => (wake = resolve));
          wake = null;
          const event = queue.shift()!;
          if (event.type === 'done') return;
          if (event.type === 'error') {
            const error = new Error(event.error?.message ?? 'Capability stream failed') as Error & { details?: string; code?: string };
            error.details = event.error?.stack;
            error.code = event.error?.code;
            throw error;
          }
          yield adapt(event.data, refKey, context.text ?? '');
        }
      } finally {
        stop();
        context.signal?.removeEventListener('abort', onAbort);
      }
    },
  };
}

export class ExtensionExecutableSync {
  private listeners = new Set<() => void>();
  private appliedRevision = -1;
  private pulling: Promise<void> | null = null;
  private started = false;
  private projected = new Set<string>();

  constructor(private readonly deps: ExtensionSyncDeps) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  async init(): Promise<void> {
    if (this.started) return;
    this.started = true;
    await this.deps.listen('extension:instance-ready', () => this.rebuild());
    const drop = ({ payload }: { payload: { instanceId?: string } }) => this.removeInstance(payload?.instanceId);
    await this.deps.listen('extension:instance-error', drop);
    await this.deps.listen('extension:instance-terminated', drop);
    let lastRevision = this.deps.index.projectionRevision;
    this.deps.index.subscribe(() => {
      this.rebuild();
      if (!this.deps.isMainWindow && this.deps.index.projectionRevision !== lastRevision) {
        lastRevision = this.deps.index.projectionRevision;
        void this.pull();
      }
    });
    this.rebuild();
    if (this.deps.isMainWindow) return;
    await this.deps.waitForMain();
    await this.pull();
  }

  /** Pulls the runtime snapshot, retrying after 250, 1000 and 3000 ms; one pull at a time. */
  pull(): Promise<void> {
    this.pulling ??= this.pullWithRetries().finally(() => {
      this.pulling = null;
    });
    return this.pulling;
  }

  private async pullWithRetries(): Promise<void> {
    const sleep = this.deps.sleep ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
    for (let attempt = 0; ; attempt++) {
      try {
        const snapshot = (await this.deps.execute('extensionRuntime.getSnapshot')) as Record<string, unknown>;
        this.apply(snapshot);
        return;
      } catch (error) {
        console.warn('[sync-extension-executables] snapshot pull failed:', error);
        if (attempt >= RETRY_DELAYS.length) return;
        await sleep(RETRY_DELAYS[attempt]);
      }
    }
  }

  private apply(snapshot: Record<string, unknown>): void {
    const revision = Number(snapshot.projectionRevision ?? -1);
    if (revision <= this.appliedRevision) return;
    this.appliedRevision = revision;
    const entries = (snapshot.capabilityInstanceSnapshots ?? []) as CapabilityIndexEntry[];
    this.deps.index.applySnapshot({ projectionRevision: revision, projectionFingerprint: String(snapshot.projectionFingerprint ?? ''), entries });
    this.rebuild();
    const count = (v: unknown) => (Array.isArray(v) ? v.length : 0);
    console.info(
      `[sync-extension-executables] snapshot applied: metadata=${count(snapshot.metadata)} instances=${count(snapshot.instances)} activeVMs=${count(snapshot.activeInstances)} capabilityInstances=${entries.length}`,
    );
  }

  private removeInstance(instanceId: string | undefined): void {
    if (!instanceId) return;
    for (const entry of this.deps.catalog.realEntries()) {
      if (entry.category === 'extension' && entry.source.instanceId === instanceId) {
        this.deps.catalog.remove(entry.id);
        this.deps.map.remove(entry.id);
        this.projected.delete(entry.id);
      }
    }
  }

  rebuild(): void {
    const next = new Set<string>();
    const entries: CatalogEntry[] = [];
    for (const entry of this.deps.index.all) {
      next.add(entry.capabilityInstanceRefKey);
      entries.push(capabilityCatalogEntry(entry));
      if (entry.enabled && entry.configReady) this.deps.map.register(capabilityExecutable(entry, this.deps));
      else this.deps.map.remove(entry.capabilityInstanceRefKey);
    }
    for (const id of this.projected) {
      if (next.has(id)) continue;
      this.deps.catalog.remove(id);
      this.deps.map.remove(id);
    }
    this.projected = next;
    this.deps.catalog.upsertMany(entries);
    this.deps.recomputeMissing();
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        console.error('[sync-extension-executables] executable sync listener failed:', error);
      }
    }
  }
}
