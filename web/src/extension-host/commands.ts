// The extension host's commands for the command bus: the provider table the
// bus registers (`extension.*`, `extensionRuntime.*`, `credentialStore.*`).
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
  credentialKeys(instanceId: string): string[];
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
    'credentialStore.listKeys': {
      handler: (args) => deps.credentialKeys(text(args, 'instanceId')),
      meta: { scope: 'main', sensitive: true, description: 'The names of the credentials stored for an instance' },
    },
  };
}
