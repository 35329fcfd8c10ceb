// The extension host's commands for the command bus: the provider table the
// bus registers (`extension.*`, `extensionRuntime.*`, `credentialStore.*`).
import { parseCapabilityRefKey } from '../shell/instances/refs';
import type { IndexSnapshot } from './capabilityIndex';
import type { ExtensionDescriptor } from './catalog';
import type { CapabilityRunRequest } from './runtime';
import type { ExtensionUpdateTask } from './updates';

export type CommandScope = 'main' | 'broadcast' | 'local';

export interface CommandRegistration {
  handler(args: Record<string, unknown>): unknown;
  meta: { scope: CommandScope; sensitive?: boolean; description: string };
}

export interface ExtensionCommandDeps {
  syncInstances(): void | Promise<void>;
  setCapabilityInstanceEnabled(refKey: string, enabled: boolean): void;
  startAllUpdateChecks(): Pick<ExtensionUpdateTask, 'taskId' | 'status' | 'scope'>;
  startSingleUpdateCheck(localId: string): Pick<ExtensionUpdateTask, 'taskId' | 'status' | 'scope'>;
  updateCheckStatus(taskId: string): ExtensionUpdateTask | null;
  capabilityIdOf(refKey: string): string | null;
  run(request: CapabilityRunRequest): Promise<unknown>;
  stream(request: CapabilityRunRequest): AsyncIterable<unknown>;
  cancel(refKey: string): void;
  emit(event: string, payload: unknown): Promise<void>;
  snapshot(): RuntimeSnapshotSources;
  /** Instance ids with the names of their stored credentials (never the values). */
  credentialKeys(): Record<string, string[]>;
  listInstalled(): unknown[];
  createInstance(extensionId: string, name: string, opts: Record<string, unknown>): unknown;
  removeInstance(instanceId: string): Promise<void>;
  removeCapabilityInstance(refKey: string, allowEmptyCapabilityInstances: boolean): void;
  debugConfigHash(instanceId: string, refKey?: string): Promise<unknown>;
  memoryUsage(): Promise<Record<string, number>>;
  runtimeStatus(extensionId: string): unknown;
  runtimeExtensions(): unknown;
}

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

function text(args: Record<string, unknown>, key: string): string {
  const value = args[key];
  if (typeof value !== 'string' || value === '') throw new Error(`Missing argument "${key}"`);
  return value;
}

function runRequest(args: Record<string, unknown>, deps: ExtensionCommandDeps): CapabilityRunRequest {
  const refKey = text(args, 'refKey');
  const capabilityId = deps.capabilityIdOf(refKey);
  if (!capabilityId) throw new Error(`Capability instance not found: ${refKey}`);
  const context = (args.context && typeof args.context === 'object' ? args.context : {}) as Record<string, unknown>;
  return { refKey, capabilityId, input: args.input ?? context.input ?? null, context };
}

function updateTaskAnswer(task: Pick<ExtensionUpdateTask, 'taskId' | 'status' | 'scope'>) {
  return { backendKind: 'extensionUpdateTask', backendId: task.taskId, status: task.status, scope: task.scope };
}

export function createExtensionCommandProviders(deps: ExtensionCommandDeps): Record<string, CommandRegistration> {
  return {
    'extension.syncInstances': {
      handler: () => deps.syncInstances(),
      meta: { scope: 'broadcast', description: 'Reload the extension instances of this window' },
    },
    'extension.capabilityInstance.setEnabled': {
      handler: (args) => {
        if (typeof args.enabled !== 'boolean') throw new Error('Missing argument "enabled"');
        deps.setCapabilityInstanceEnabled(text(args, 'refKey'), args.enabled);
        return null;
      },
      meta: { scope: 'main', sensitive: true, description: 'Enable or disable one capability instance' },
    },
    'extension.checkUpdates': {
      handler: () => updateTaskAnswer(deps.startAllUpdateChecks()),
      meta: { scope: 'main', description: 'Check all installed extensions for updates' },
    },
    'extension.checkSingleUpdate': {
      handler: (args) => updateTaskAnswer(deps.startSingleUpdateCheck(text(args, 'localId'))),
      meta: { scope: 'main', description: 'Check one installed extension for an update' },
    },
    'extension.updateCheckStatus': {
      handler: (args) => deps.updateCheckStatus(text(args, 'taskId')),
      meta: { scope: 'main', description: 'The state of an extension update check' },
    },
    'extensionRuntime.runCapabilityInstance': {
      handler: (args) => deps.run(runRequest(args, deps)),
      meta: { scope: 'main', description: 'Run a capability instance' },
    },
    'extensionRuntime.streamCapabilityInstance': {
      handler: async (args) => {
        const streamId = text(args, 'streamId');
        const streamEvent = text(args, 'streamEvent');
        try {
          for await (const data of deps.stream(runRequest(args, deps))) await deps.emit(streamEvent, { streamId, type: 'chunk', data });
          await deps.emit(streamEvent, { streamId, type: 'done' });
        } catch (error) {
          await deps.emit(streamEvent, { streamId, type: 'error', error: error instanceof Error ? error.message : String(error) });
        }
        return null;
      },
      meta: { scope: 'main', description: 'Stream a capability instance to an event' },
    },
    'extensionRuntime.cancelCapabilityInvocation': {
      handler: (args) => {
        deps.cancel(text(args, 'refKey'));
        return null;
      },
      meta: { scope: 'main', description: 'Cancel the running invocation of a capability instance' },
    },
    'extensionRuntime.getSnapshot': {
      handler: () => runtimeSnapshot(deps.snapshot()),
      meta: { scope: 'main', description: 'The extension runtime and capability index' },
    },
    'credentialStore.list': {
      handler: (args) => {
        const all = deps.credentialKeys();
        const instanceId = typeof args.instanceId === 'string' ? args.instanceId : null;
        const prefix = typeof args.extensionIdPrefix === 'string' ? args.extensionIdPrefix : null;
        const ids = Object.keys(all).filter((id) => (instanceId ? id === instanceId : prefix ? id.startsWith(prefix) : true));
        return ids.map((id) => ({ instanceId: id, keys: all[id] }));
      },
      meta: { scope: 'main', sensitive: true, description: 'The names of the credentials stored per instance' },
    },
    'extension.getInstances': {
      handler: () => runtimeSnapshot(deps.snapshot()).instances,
      meta: { scope: 'main', sensitive: true, description: 'All extension service instances' },
    },
    'extension.debugInstances': {
      handler: () => runtimeSnapshot(deps.snapshot()).instances,
      meta: { scope: 'main', sensitive: true, description: 'Every instance with its id, extension, name, state and order' },
    },
    'extension.debugCapabilityInstances': {
      handler: () => ({ entries: deps.snapshot().index.entries }),
      meta: { scope: 'main', sensitive: true, description: 'The capability-instance index' },
    },
    'extensionRuntime.debugCapabilityInstances': {
      handler: () => ({ entries: deps.snapshot().index.entries }),
      meta: { scope: 'main', sensitive: true, description: 'The capability-instance index' },
    },
    'extension.listInstalled': {
      handler: () => deps.listInstalled(),
      meta: { scope: 'main', sensitive: true, description: 'The installed extensions' },
    },
    'extension.createInstance': {
      handler: (args) => deps.createInstance(text(args, 'extensionId'), text(args, 'name'), (args.opts as Record<string, unknown>) ?? {}),
      meta: { scope: 'main', sensitive: true, description: 'Add a service instance' },
    },
    'extension.removeInstance': {
      handler: async (args) => {
        await deps.removeInstance(text(args, 'instanceId'));
        return null;
      },
      meta: { scope: 'main', sensitive: true, description: 'Remove a service instance' },
    },
    'extension.capabilityInstance.remove': {
      handler: (args) => {
        refuseUnknown('extension.capabilityInstance.remove', args, ['refKey', 'allowEmptyCapabilityInstances']);
        if (typeof args.refKey !== 'string' || !parseCapabilityRefKey(args.refKey)) throw new Error('extension.capabilityInstance.remove requires refKey');
        deps.removeCapabilityInstance(args.refKey, args.allowEmptyCapabilityInstances === true);
        return null;
      },
      meta: { scope: 'main', sensitive: true, description: 'Delete a capability instance' },
    },
    'extension.debugConfigHash': {
      handler: (args) => {
        refuseUnknown('extension.debugConfigHash', args, ['instanceId', 'refKey']);
        return deps.debugConfigHash(text(args, 'instanceId'), typeof args.refKey === 'string' ? args.refKey : undefined);
      },
      meta: { scope: 'main', sensitive: true, description: 'The configuration hash of an instance or capability instance' },
    },
    'extension.memoryUsage': {
      handler: () => deps.memoryUsage(),
      meta: { scope: 'main', sensitive: true, description: 'Memory use of every running extension sandbox' },
    },
    'extensionRuntime.getStatus': {
      handler: (args) => deps.runtimeStatus(text(args, 'extensionId')),
      meta: { scope: 'main', sensitive: true, description: 'The runtime status of an extension' },
    },
    'extensionRuntime.listExtensions': {
      handler: () => deps.runtimeExtensions(),
      meta: { scope: 'main', sensitive: true, description: 'The extensions loaded in the runtime' },
    },
  };
}

function refuseUnknown(command: string, args: Record<string, unknown>, allowed: string[]): void {
  const extra = Object.keys(args).find((key) => !allowed.includes(key));
  if (extra !== undefined) throw new Error(`${command} received unsupported parameter: ${extra}`);
}
