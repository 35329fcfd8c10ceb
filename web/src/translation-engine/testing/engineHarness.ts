// Test doubles for the translation engine: an extension world (service
// instances with hosts that are active, evicted or missing, a capability
// index, and stages that stream, throw or watch the abort signal), the real
// command bus over the multi-window host double, and the client database on
// sql.js with the host's baseline.
import { CommandBus, initCrossWindow, registerCommandGroup, setBridgeLoaderForTests } from '../../command-bus/command-bus';
import { historyGroup, translateGroup } from '../../command-bus/registrations/translate-history-library';
import { provideCommandServices, resetCommandServicesForTests } from '../../command-bus/registrations/services';
import type { CapabilityIndexEntry } from '../../extension-host/capabilityIndex';
import type { UsageRecord } from '../../extension-host/conditions';
import { setTransport, type HostTransport } from '../../host';
import { createMultiWindowHost, type MultiWindowHost } from '../../host/multiWindowHost';
import { initDb, resetClientDbStateForTests } from '../../database/clientDb';
import { createSqlJsHost, type SqlJsHost } from '../../database/testing/sqlJsHost';
import { setResultItemFunctions } from '../../database/results/resultItems';
import { buildCapabilityRefKey } from '../../shell/instances/refs';
import type { CapabilityRequest, EngineDeps, EngineInstance } from '../deps';
import { TranslationEngine } from '../engine';
import type { WindowLifecycleRecord } from '../limits';
import { normalizeResultItems, summaryText } from '../resultItems';
import { translationEngineService } from '../setup';
import type { LanguageDeclaration } from '../stages';
import type { StreamEventName } from '../types';

export type StageBehavior = (request: CapabilityRequest) => AsyncIterable<unknown> | Iterable<unknown>;

export interface FakeCapability {
  capabilityInstanceId: string;
  capability?: 'translation' | 'language-detection';
  name?: string;
  languages?: LanguageDeclaration;
  conditions?: CapabilityIndexEntry['conditions'];
  routing?: CapabilityIndexEntry['routing'];
  historyRetention?: CapabilityIndexEntry['historyRetention'];
  configReady?: boolean;
  values?: Record<string, unknown>;
  behavior: StageBehavior;
}

export interface FakeService {
  instanceId: string;
  extensionId?: string;
  name?: string;
  host?: 'active' | 'evicted' | 'missing' | 'starting';
  /** Instance values that change results (they enter the configuration hash). */
  values?: Record<string, unknown>;
  capabilities: FakeCapability[];
}

/** A lower-case ULID-shaped capability instance id from a short tag. */
export function capId(tag: string): string {
  return `cap-${tag.toLowerCase().replace(/[^0-9a-hjkmnp-tv-z]/g, '0').padEnd(26, '0').slice(0, 26)}`;
}

export function refOf(service: FakeService, capability: FakeCapability): string {
  return buildCapabilityRefKey('service', service.instanceId, capability.capabilityInstanceId);
}

/** Streams each text as a delta, one per macrotask. */
export function streamTexts(...texts: string[]): StageBehavior {
  return async function* () {
    for (const text of texts) {
      await new Promise((r) => setTimeout(r, 0));
      yield { type: 'text', text };
    }
  };
}

export const answerText = (text: string): StageBehavior => streamTexts(text);

/** Yields until its run is aborted, counting the runs that saw the abort. */
export function untilAborted(seen: { aborted: number }, first?: string): StageBehavior {
  return async function* (request) {
    if (first !== undefined) yield { type: 'text', text: first };
    await new Promise<void>((resolve) => {
      if (request.context.signal.aborted) resolve();
      request.context.signal.addEventListener('abort', () => resolve(), { once: true });
    });
    seen.aborted += 1;
  };
}

export class ExtensionWorld {
  calls: Array<{ refKey: string; text: string }> = [];
  updateConfigs: Array<{ instanceId: string; config: Record<string, unknown> }> = [];

  constructor(public services: FakeService[]) {}

  private find(refKey: string): { service: FakeService; capability: FakeCapability } | undefined {
    for (const service of this.services) {
      for (const capability of service.capabilities) if (refOf(service, capability) === refKey) return { service, capability };
    }
    return undefined;
  }

  entry(service: FakeService, capability: FakeCapability): CapabilityIndexEntry {
    const name = capability.name ?? `${service.name ?? service.instanceId} Translate`;
    return {
      capabilityInstanceRefKey: refOf(service, capability),
      capability: capability.capability ?? 'translation',
      ownerType: 'service',
      ownerId: service.instanceId,
      instanceId: service.instanceId,
      extensionId: service.extensionId ?? service.instanceId.split('#')[0],
      capabilityId: 'translate',
      templateId: 'default',
      capabilityDisplayModel: { qualifiedCapabilityDisplayName: name, capabilityDisplayName: 'Translate', serviceDisplayName: service.name ?? service.instanceId },
      displayName: name,
      icon: null,
      input: 'text',
      output: 'text',
      languages: null,
      configReady: capability.configReady !== false,
      enabled: true,
      disabledReason: null,
      conditions: capability.conditions ?? null,
      routing: capability.routing ?? null,
      usageLimits: [],
      historyRetention: capability.historyRetention ?? null,
      historyMaxEntries: null,
      cancellable: true,
      streaming: true,
    };
  }

  get index(): EngineDeps['index'] {
    const world = this;
    return {
      get all() {
        return world.services.flatMap((s) => s.capabilities.map((c) => world.entry(s, c)));
      },
      getEntry: (refKey) => {
        const found = world.find(refKey);
        return found ? world.entry(found.service, found.capability) : undefined;
      },
      getExecutionTarget: (refKey) => {
        const found = world.find(refKey);
        return found ? { capability: { languages: found.capability.languages }, capabilityConfig: found.capability.values ?? {} } : undefined;
      },
    };
  }

  instances(): EngineInstance[] {
    return this.services.map((s) => ({
      instanceId: s.instanceId,
      extensionId: s.extensionId ?? s.instanceId.split('#')[0],
      name: s.name,
      enabled: true,
      values: s.values ?? {},
    }));
  }

  runtime(): EngineDeps['runtime'] {
    return {
      instanceHost: async (instanceId) => {
        const service = this.services.find((s) => s.instanceId === instanceId);
        const state = service?.host ?? 'active';
        if (!service || state === 'missing') return undefined;
        return { getStatus: () => ({ state }), updateConfig: (config) => this.updateConfigs.push({ instanceId, config }) };
      },
      streamCapabilityInstance: (request) => {
        const found = this.find(request.refKey);
        if (!found) throw new Error(`no capability ${request.refKey}`);
        this.calls.push({ refKey: request.refKey, text: (request.input as { text: string }).text });
        return toAsync(found.capability.behavior(request));
      },
      runCapabilityInstance: async (request) => {
        const found = this.find(request.refKey);
        const out: unknown[] = [];
        for await (const value of toAsync(found!.capability.behavior(request))) out.push(value);
        return out[0];
      },
    };
  }

  /** A stand-in hash over the values that change results: instance values and capability values. */
  async configHash(instance: EngineInstance, values: Record<string, unknown> | null): Promise<string> {
    const text = JSON.stringify({ instance: instance.values ?? {}, capability: values ?? {} });
    if (text === '{"instance":{},"capability":{}}') return '';
    let h = 0;
    for (const ch of text) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
    return h.toString(16).padStart(16, '0');
  }
}

async function* toAsync(values: AsyncIterable<unknown> | Iterable<unknown>): AsyncGenerator<unknown> {
  yield* values as AsyncIterable<unknown>;
}

export interface RecordedEvent {
  event: StreamEventName;
  payload: Record<string, unknown> & { correlationId: string; streamRevision?: number };
}

export interface Harness {
  world: ExtensionWorld;
  engine: TranslationEngine;
  deps: EngineDeps;
  windows: MultiWindowHost;
  main: CommandBus;
  translation: CommandBus;
  db: SqlJsHost;
  settings: Map<string, unknown>;
  events: RecordedEvent[];
  busCalls: Array<{ id: string; args: unknown }>;
  shows: number;
  lastShow?: WindowLifecycleRecord;
  /** What the translation window reports about itself. */
  windowState: { visible: boolean; focused: boolean; pinned: boolean };
  eventsOf(event: StreamEventName, correlationId?: string): RecordedEvent[];
  dispose(): void;
}

const STREAM_EVENT_NAMES: StreamEventName[] = ['translate:init', 'translate:result', 'translate:status', 'translate:error', 'translate:meta', 'translate:done'];

export async function createHarness(services: FakeService[], options: { settings?: Record<string, unknown> } = {}): Promise<Harness> {
  resetClientDbStateForTests();
  resetCommandServicesForTests();
  setResultItemFunctions({ normalizeResultItems, summarizeResultItems: (items) => summaryText(items as never) });
  const db = await createSqlJsHost();
  const harness = { shows: 0 } as Harness;
  const windowState = { visible: true, focused: true, pinned: false };
  const global: HostTransport = {
    ...db.transport,
    invoke: async <T>(cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'get_window_frame_state') return { label: 'translation', visible: windowState.visible, focused: windowState.focused, maximized: false } as T;
      if (cmd === 'get_translation_pinned') return windowState.pinned as T;
      if (cmd === 'get_window_lifecycle_state') return (harness.lastShow ?? null) as T;
      if (cmd === 'hide_window' || cmd === 'hide_window_if_lifecycle_current') return null as T;
      return db.transport.invoke<T>(cmd, args);
    },
  };
  setTransport(global);
  await initDb();

  setBridgeLoaderForTests(async () => async () => {});
  const windows = createMultiWindowHost(['main', 'translation', 'capsule']);
  const main = new CommandBus(windows.transport('main'));
  const translation = new CommandBus(windows.transport('translation'));
  await Promise.all([initCrossWindow(main), initCrossWindow(translation)]);
  for (const bus of [main, translation]) {
    registerCommandGroup(bus, 'translate', translateGroup());
    registerCommandGroup(bus, 'history', historyGroup());
  }
  main.register('analytics.track', async () => null, 'main');
  main.register('library.notifyChanged', async () => null, 'broadcast');

  const world = new ExtensionWorld(services);
  const settings = new Map<string, unknown>(Object.entries(options.settings ?? {}));
  const busCalls: Harness['busCalls'] = [];
  let usage: Record<string, UsageRecord> = {};
  const deps: EngineDeps = {
    index: world.index,
    instances: () => world.instances(),
    runtime: world.runtime(),
    fullInstanceConfig: (instance) => ({ ...(instance.values ?? {}) }),
    resolveDescriptor: () => ({ icon: 'icon.svg', permissions: ['network'] }),
    instanceConfigHash: (instance, values) => world.configHash(instance, values),
    usage: { get: () => usage, set: async (next) => void (usage = next) },
    workflows: () => ({
      listWorkflowCapabilityProviders: async () => [],
      executeWorkflowCapabilityProvider: async () => ({ type: 'text', value: '' }),
      resolveWorkflowCapabilityConfigHash: async () => null,
    }),
    settings: { get: (key) => settings.get(key), set: async (key, value) => void settings.set(key, value) },
    emitTo: (target, event, payload) => windows.transport('main').emit(event, payload, target),
    invoke: (cmd, args) => global.invoke(cmd, args ?? {}),
    bus: {
      execute: (id, args) => {
        busCalls.push({ id, args });
        return main.execute(id, args);
      },
    },
    showWindow: async (): Promise<WindowLifecycleRecord> => {
      harness.shows += 1;
      harness.lastShow = { label: 'translation', version: harness.shows, intent: 'show', openIntent: 'explicitOpen' };
      return harness.lastShow;
    },
    isOnline: () => true,
  };
  const engine = new TranslationEngine(deps);
  provideCommandServices({ translationEngine: translationEngineService(() => engine) });

  const events: RecordedEvent[] = [];
  const unlisten = await Promise.all(
    STREAM_EVENT_NAMES.map((event) =>
      windows.transport('capsule').listen(event, ({ payload }) => events.push({ event, payload: payload as RecordedEvent['payload'] })),
    ),
  );

  return Object.assign(harness, {
    world,
    engine,
    deps,
    windows,
    main,
    translation,
    db,
    settings,
    events,
    busCalls,
    windowState,
    eventsOf: (event: StreamEventName, correlationId?: string) =>
      events.filter((e) => e.event === event && (correlationId === undefined || e.payload.correlationId === correlationId)),
    dispose: () => {
      for (const fn of unlisten) fn();
      setTransport(null);
      resetCommandServicesForTests();
    },
  });
}

/** Resolves once the condition holds, checking after every macrotask (generous limit for busy machines). */
export async function waitFor(condition: () => boolean, timeoutMs = 10_000): Promise<void> {
  const started = Date.now();
  while (!condition()) {
    if (Date.now() - started > timeoutMs) throw new Error('condition not reached in time');
    await new Promise((r) => setTimeout(r, 1));
  }
}
