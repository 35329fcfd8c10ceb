// The translation engine under test: the extension world double, the real
// command bus over the multi-window host double, and the client database on
// sql.js with the host's baseline.
export * from './extensionWorld';
import { CommandBus, initCrossWindow, registerCommandGroup, setBridgeLoaderForTests } from '../../command-bus/command-bus';
import { historyGroup, translateGroup } from '../../command-bus/registrations/translate-history-library';
import { provideCommandServices, resetCommandServicesForTests } from '../../command-bus/registrations/services';
import type { UsageRecord } from '../../extension-host/conditions';
import { setTransport, type HostTransport } from '../../host';
import { createMultiWindowHost, type MultiWindowHost } from '../../host/multiWindowHost';
import { initDb, resetClientDbStateForTests } from '../../database/clientDb';
import { createSqlJsHost, type SqlJsHost } from '../../database/testing/sqlJsHost';
import { setResultItemFunctions } from '../../database/results/resultItems';
import type { EngineDeps } from '../deps';
import { ExtensionWorld, type FakeService } from './extensionWorld';
import { TranslationEngine } from '../engine';
import type { WindowLifecycleRecord } from '../limits';
import { normalizeResultItems, summaryText } from '../resultItems';
import { translationEngineService } from '../setup';
import type { StreamEventName } from '../types';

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
