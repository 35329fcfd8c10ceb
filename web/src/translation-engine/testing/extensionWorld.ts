// A double of the extension side of the translation engine: service
// instances whose hosts are active, evicted, failed or missing, their capability
// index entries, and stages that stream, throw or watch the abort signal.
import type { CapabilityIndexEntry } from '../../extension-host/capabilityIndex';
import { buildCapabilityRefKey } from '../../shell/instances/refs';
import type { CapabilityRequest, EngineDeps, EngineInstance } from '../deps';
import type { LanguageDeclaration } from '../stages';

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
  host?: 'active' | 'evicted' | 'missing' | 'starting' | 'failed';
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

/** A service with one translation capability (its instance values enter the configuration hash). */
export function fakeService(id: string, behavior: StageBehavior, extra: Partial<FakeCapability> = {}): FakeService {
  return { instanceId: `${id}#1`, name: id, values: { model: 'm1' }, capabilities: [{ capabilityInstanceId: capId(id), behavior, ...extra }] };
}

/** `translation.defaultSet` holding the services' first capabilities, in order. */
export function defaultSetOf(...services: FakeService[]) {
  return {
    capability: 'translation',
    strategy: 'parallel',
    members: services.map((s) => ({ capabilityInstanceRefKey: refOf(s, s.capabilities[0]), enabled: true, displayMode: 'expanded' })),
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
      sink: null,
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

/** An async iterable as it is; a plain one wrapped. */
function toAsync(values: AsyncIterable<unknown> | Iterable<unknown>): AsyncIterable<unknown> {
  if (typeof (values as AsyncIterable<unknown>)[Symbol.asyncIterator] === 'function') return values as AsyncIterable<unknown>;
  return (async function* () {
    yield* values as Iterable<unknown>;
  })();
}
