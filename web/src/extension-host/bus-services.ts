// What the command bus's extension commands reach in the extension host: the
// instance store, the update checks, the runtime, the installed list, the
// capability routing, the data-file fields and the reference-integrity
// report, as the areas the registrations call by name.
import type { AreaService, ServiceArea } from '../command-bus/registrations/services';
import type { IndexSnapshot } from './capabilityIndex';
import type { ExtensionDescriptor } from './catalog';
import type { CapabilityRunRequest } from './runtime';
import type { ExtensionUpdateTasks } from './updates';

export interface RuntimeSnapshotSources {
  index: IndexSnapshot;
  descriptors: ExtensionDescriptor[];
  instances: Array<{ instanceId: string; extensionId?: unknown; name?: unknown; enabled?: unknown; order?: unknown }>;
  activeInstanceIds: string[];
}

/** What other windows and the local command server see of the runtime: ids, names and states, never values or credentials. */
export function runtimeSnapshot(sources: RuntimeSnapshotSources) {
  return {
    projectionRevision: sources.index.projectionRevision,
    projectionFingerprint: sources.index.projectionFingerprint,
    metadata: sources.descriptors,
    instances: sources.instances.map((i) => ({
      instanceId: i.instanceId,
      extensionId: typeof i.extensionId === 'string' ? i.extensionId : null,
      name: typeof i.name === 'string' ? i.name : null,
      enabled: i.enabled !== false,
      order: typeof i.order === 'number' ? i.order : null,
    })),
    activeInstances: sources.activeInstanceIds,
    capabilityInstanceSnapshots: sources.index.entries,
  };
}

/** The capability a reference key runs and the configuration of its capability instance (saved values over its template's). */
export interface CapabilityTarget {
  capabilityId: string;
  capabilityKind?: string;
  inputType?: string;
  capabilityInstance: CapabilityRunRequest['capabilityInstance'];
}

export interface ExtensionBusDeps {
  syncInstances(): void | Promise<void>;
  /** What a run of a reference key needs besides its input; throws when the index does not know it. */
  capabilityTargetOf(refKey: string): CapabilityTarget;
  run(request: CapabilityRunRequest): Promise<unknown>;
  stream(request: CapabilityRunRequest): AsyncIterable<unknown>;
  cancel(refKey: string): void;
  emit(event: string, payload: unknown): Promise<void>;
  instanceHost(instanceId: string): { call(method: string, args: unknown, timeoutMs: number): Promise<unknown> } | null;
  snapshot(): RuntimeSnapshotSources;
  memoryUsage(): Promise<Record<string, number>>;
  runtimeStatus(extensionId: string): unknown;
  runtimeExtensions(): unknown;
  updateTasks: Pick<ExtensionUpdateTasks, 'startAll' | 'startSingle' | 'getStatus'>;
  createInstance(extensionId: string, name: string, opts: { values?: Record<string, unknown>; enabled?: boolean }): unknown;
  removeInstance(instanceId: string): Promise<void>;
  removeCapabilityInstance(refKey: string, allowEmptyCapabilityInstances: boolean): void;
  setCapabilityInstanceEnabled(refKey: string, enabled: boolean): void;
  configHash(instanceId: string, refKey?: string): Promise<unknown>;
  /** The values a capability instance runs with (saved over its template's), or undefined for an unknown reference. */
  capabilityInstanceConfig(refKey: string): Record<string, unknown> | undefined;
  /** The stored values with the credentials of an instance, or undefined when there is no such instance. */
  fullInstanceConfig(instanceId: string): Record<string, unknown> | undefined;
  listInstalled(): unknown[];
  routingSnapshot(): unknown;
  setInstanceConfig(instanceId: string, values: Record<string, unknown>, name?: string): Promise<unknown>;
  toggleInstanceEnabled(instanceId: string): unknown;
  setInstancesEnabled(instanceIds: string[], enabled: boolean): unknown;
  installs: ExtensionInstallDeps;
  /** The download state and file resources of a data-file field; throws "Instance not found". */
  dataFileFieldState(instanceId: string, fieldKey: string): unknown;
  dataFileResources(instanceId: string, fieldKey: string): unknown;
  refIntegrity: { refreshRefIntegrityReport(): Promise<unknown>; prunePlan(owner?: unknown): Promise<unknown> };
}

/** Installs over the bus: a package is only prepared here, the user confirms it on the extensions page. */
export interface ExtensionInstallDeps {
  fromFile(path: string): Promise<unknown>;
  fromRepository(address: string): Promise<unknown>;
  uninstall(extensionId: string): Promise<void>;
  state(): unknown;
  catalogState(): unknown;
  officialSources(): unknown;
  deriveIdentity(manifest: { id: string; version?: unknown }, context: Record<string, unknown>): unknown;
}

function text(value: unknown, key: string): string {
  if (typeof value !== 'string' || value === '') throw new Error(`Missing argument "${key}"`);
  return value;
}

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

/** An instance id given as the value itself or as {instanceId}. */
function instanceIdOf(value: unknown): string {
  return text(typeof value === 'string' ? value : record(value).instanceId, 'instanceId');
}

function instanceIdsOf(args: Record<string, unknown>): string[] {
  if (args.instanceIds === undefined) return [instanceIdOf(args)];
  if (!Array.isArray(args.instanceIds) || args.instanceIds.length === 0) throw new Error('Missing argument "instanceIds"');
  return args.instanceIds.map((id) => text(id, 'instanceIds'));
}

/**
 * The input of a run: given explicitly, as the context's input, or the
 * context's text (what executables and the capsule pass) as a text value.
 */
function inputOf(ctx: Record<string, unknown>, input: unknown): unknown {
  if (input !== undefined && input !== null) return input;
  if (ctx.input !== undefined && ctx.input !== null) return ctx.input;
  return typeof ctx.text === 'string' ? { type: 'text', text: ctx.text } : null;
}

function runRequest(deps: ExtensionBusDeps, refKey: unknown, context: unknown, input?: unknown): CapabilityRunRequest {
  const key = text(refKey, 'refKey');
  const ctx = record(context);
  const target = deps.capabilityTargetOf(key);
  return {
    refKey: key,
    capabilityId: target.capabilityId,
    ...(target.capabilityKind ? { capabilityKind: target.capabilityKind } : {}),
    ...(target.inputType ? { inputType: target.inputType } : {}),
    input: inputOf(ctx, input),
    capabilityInstance: target.capabilityInstance,
    context: ctx,
  };
}

/** The extension host's areas for provideCommandServices. */
export function createExtensionBusServices(deps: ExtensionBusDeps): Partial<Record<ServiceArea, AreaService>> {
  return {
    extensionStore: {
      syncInstances: () => deps.syncInstances(),
      resolveInstanceConfigHash: (args: unknown) => {
        const { instanceId, refKey } = record(args);
        return deps.configHash(text(instanceId, 'instanceId'), typeof refKey === 'string' ? refKey : undefined);
      },
      addInstance: (extensionId: unknown, name: unknown, opts: unknown) =>
        deps.createInstance(text(extensionId, 'extensionId'), text(name, 'name'), record(opts)),
      removeInstance: async (instanceId: unknown) => {
        await deps.removeInstance(text(instanceId, 'instanceId'));
        return null;
      },
      deleteCapabilityInstanceRecord: (refKey: unknown, options: unknown) => {
        deps.removeCapabilityInstance(text(refKey, 'refKey'), record(options).allowEmptyCapabilityInstances === true);
        return null;
      },
      setCapabilityInstanceEnabled: (args: unknown) => {
        const { refKey, enabled } = record(args);
        if (typeof enabled !== 'boolean') throw new Error('Missing argument "enabled"');
        deps.setCapabilityInstanceEnabled(text(refKey, 'refKey'), enabled);
        return null;
      },
      fullInstanceConfig: (instanceId: unknown) => deps.fullInstanceConfig(text(instanceId, 'instanceId')),
      capabilityInstanceConfig: (refKey: unknown) => deps.capabilityInstanceConfig(text(refKey, 'refKey')),
      setInstanceConfig: (args: unknown) => {
        const { instanceId, values, name } = record(args);
        if (!values || typeof values !== 'object' || Array.isArray(values)) throw new Error('Missing argument "values"');
        if (name !== undefined && (typeof name !== 'string' || name.trim() === '')) throw new Error('Missing argument "name"');
        return deps.setInstanceConfig(text(instanceId, 'instanceId'), values as Record<string, unknown>, name as string | undefined);
      },
      toggleEnabled: (args: unknown) => deps.toggleInstanceEnabled(instanceIdOf(args)),
      dataFileFieldState: (instanceId: unknown, fieldKey: unknown) =>
        deps.dataFileFieldState(text(instanceId, 'instanceId'), text(fieldKey, 'fieldKey')),
      dataFileResources: (instanceId: unknown, fieldKey: unknown) =>
        deps.dataFileResources(text(instanceId, 'instanceId'), text(fieldKey, 'fieldKey')),
      batchSetEnabled: (args: unknown) => {
        const input = record(args);
        if (typeof input.enabled !== 'boolean') throw new Error('Missing argument "enabled"');
        return deps.setInstancesEnabled(instanceIdsOf(input), input.enabled);
      },
    },
    extensionUpdates: {
      startAllExtensionUpdateCheckTask: () => deps.updateTasks.startAll(),
      startSingleExtensionUpdateCheckTask: (localId: unknown) => deps.updateTasks.startSingle(text(localId, 'localId')),
      getExtensionUpdateCheckTaskStatus: (taskId: unknown) => deps.updateTasks.getStatus(text(taskId, 'taskId')),
    },
    extensionRuntime: {
      runCapabilityInstance: (refKey: unknown, context: unknown) => deps.run(runRequest(deps, refKey, context)),
      streamCapabilityInstance: async (args: unknown) => {
        const input = record(args);
        const streamId = text(input.streamId, 'streamId');
        const streamEvent = text(input.streamEvent, 'streamEvent');
        const request = runRequest(deps, input.refKey, input.context, input.input);
        try {
          for await (const data of deps.stream(request)) await deps.emit(streamEvent, { streamId, type: 'chunk', data });
          await deps.emit(streamEvent, { streamId, type: 'done' });
        } catch (error) {
          await deps.emit(streamEvent, { streamId, type: 'error', error: error instanceof Error ? error.message : String(error) });
        }
        return null;
      },
      cancelCapabilityInvocation: (args: unknown) => {
        deps.cancel(text(record(args).refKey, 'refKey'));
        return null;
      },
      getAllMemoryUsage: () => deps.memoryUsage(),
      getInstanceStatus: (extensionId: unknown) => deps.runtimeStatus(text(extensionId, 'extensionId')),
      listExtensions: () => deps.runtimeExtensions(),
      getSnapshot: () => runtimeSnapshot(deps.snapshot()),
      getInstanceHost: (instanceId: unknown) => deps.instanceHost(text(instanceId, 'instanceId')),
    },
    extensionInstall: {
      listInstalled: () => deps.listInstalled(),
      listOfficialSources: () => deps.installs.officialSources(),
      deriveIdentity: (args: unknown) => {
        const { manifest, context } = record(args);
        const id = record(manifest).id;
        return deps.installs.deriveIdentity({ ...record(manifest), id: text(id, 'manifest.id') }, record(context));
      },
      installFromFile: (args: unknown) => deps.installs.fromFile(text(record(args).path, 'path')),
      installFromRepo: (args: unknown) => {
        const { url, repoUrl } = record(args);
        return deps.installs.fromRepository(text(url ?? repoUrl, 'url'));
      },
      uninstall: async (args: unknown) => {
        await deps.installs.uninstall(text(record(args).extensionId, 'extensionId'));
        return null;
      },
      installs: () => deps.installs.state(),
      catalogState: () => deps.installs.catalogState(),
    },
    capabilityRouting: {
      capabilityRoutingSnapshot: () => deps.routingSnapshot(),
    },
    refIntegrity: {
      refreshRefIntegrityReport: () => deps.refIntegrity.refreshRefIntegrityReport(),
      prunePlan: (owner?: unknown) => deps.refIntegrity.prunePlan(owner),
    },
  };
}
