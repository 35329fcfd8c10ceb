// What the translation engine needs from the rest of the main window: the
// capability index and service instances, the extension runtime, settings,
// the host, the command bus and the panel's window placement. The real ones
// are wired in `setup.ts`; tests hand in doubles.
import type { CapabilityIndexEntry } from '../extension-host/capabilityIndex';
import type { UsageSettings } from '../extension-host/usage';
import type { LanguageDeclaration } from './stages';
import type { SettingsAccess } from './targets';
import type { WindowLifecycleRecord } from './limits';
import type { WorkflowCapabilityServices } from './workflows';

export interface EngineInstance {
  instanceId: string;
  extensionId: string;
  name?: string;
  enabled?: boolean;
  values?: Record<string, unknown>;
}

export interface InstanceHostLike {
  getStatus(): { state: string };
  updateConfig(config: Record<string, unknown>): void;
}

export interface EngineCapabilityIndex {
  all: CapabilityIndexEntry[];
  getEntry(refKey: string): CapabilityIndexEntry | undefined;
  getExecutionTarget(refKey: string): { capability: { languages?: LanguageDeclaration }; capabilityConfig: Record<string, unknown> } | undefined;
}

export interface CapabilityRequest {
  refKey: string;
  capabilityId: string;
  capabilityKind: string;
  inputType: string;
  input: unknown;
  capabilityInstance: { capabilityInstanceId: string; values: Record<string, unknown> } | null;
  context: { signal: AbortSignal; [key: string]: unknown };
}

export interface EngineDeps {
  index: EngineCapabilityIndex;
  instances(): EngineInstance[];
  runtime: {
    /** The instance's host (created for an installed, enabled instance), or nothing. */
    instanceHost(instanceId: string): Promise<InstanceHostLike | undefined>;
    streamCapabilityInstance(request: CapabilityRequest): AsyncIterable<unknown>;
    runCapabilityInstance(request: CapabilityRequest): Promise<unknown>;
  };
  fullInstanceConfig(instance: EngineInstance): Record<string, unknown>;
  resolveDescriptor(extensionId: string): { icon?: string; permissions?: string[] } | null;
  /** The configuration hash of a service capability; the empty string when nothing affects results. */
  instanceConfigHash(
    instance: EngineInstance,
    capabilityValues: Record<string, unknown> | null,
    target: { capabilityInstanceRefKey: string; capabilityId?: string; templateId?: string | null; kind: string },
  ): Promise<string>;
  usage: UsageSettings;
  workflows(): WorkflowCapabilityServices;
  settings: SettingsAccess;
  emitTo(target: string, event: string, payload: unknown): Promise<void>;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  bus: { execute(id: string, args?: unknown): Promise<unknown> };
  /** Shows a window with the panel's placement; answers the lifecycle record of the show. */
  showWindow(label: string, options: { openIntent?: 'explicitOpen' | null }): Promise<WindowLifecycleRecord | null>;
  isOnline(): boolean;
}
