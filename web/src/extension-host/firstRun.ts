// First-run set-up of the built-in extensions: a built-in that has never been
// set up on this computer gets its default service instances; the capsule
// layout is seeded from them once, on the very first start.
import { ulid } from 'ulid';

import { buildCapabilityRefKey } from '../shell/instances/refs';
import type { CatalogEntry } from './catalog';
import type { CapabilityManifest } from './manifest';

export const INSTALL_TIMES_KEY = 'local.extensions.installTimes';

export interface SeededInstance {
  instanceId: string;
  extensionId: string;
  name: string;
  enabled: boolean;
  order: number;
  values: Record<string, unknown>;
}

export interface SeededCapability {
  instanceId: string;
  capabilityInstanceId: string;
  capabilityInstanceRefKey: string;
  capabilityId: string;
  templateId: string;
  name?: string;
  enabled: boolean;
  values: Record<string, unknown>;
}

/** The template of a capability instance made without one: no template values apply. */
export const DEFAULT_TEMPLATE_ID = 'default';

export interface FirstRunDeps {
  installTimes(): Record<string, number>;
  saveInstallTimes(times: Record<string, number>): Promise<void>;
  addInstance(instance: SeededInstance): void;
  addCapability(capability: SeededCapability): void;
  /** Seeds the capsule layout (and the services run by default) from the instances set up on the first start. */
  seedCapsuleLayout?(instances: SeededInstance[], capabilities: SeededCapability[]): Promise<void>;
  existingOrder(): number;
  now?: () => number;
}

export function newCapabilityInstanceId(): string {
  return `cap-${ulid().toLowerCase()}`;
}

/**
 * The template of a capability instance a user adds: the capability's first
 * (a prompt, an address or a conversion ready to use), else none.
 */
export function defaultTemplateId(capability: Pick<CapabilityManifest, 'templates'>): string {
  return capability.templates[0]?.id ?? DEFAULT_TEMPLATE_ID;
}

/** A new, enabled capability instance of a service instance with no values of its own. */
export function newCapabilityRecord(instanceId: string, capabilityId: string, templateId: string, name?: string): SeededCapability {
  const capabilityInstanceId = newCapabilityInstanceId();
  return {
    instanceId,
    capabilityInstanceId,
    capabilityInstanceRefKey: buildCapabilityRefKey('service', instanceId, capabilityInstanceId),
    capabilityId,
    templateId,
    ...(name ? { name } : {}),
    enabled: true,
    values: {},
  };
}

/** Sets up the built-ins missing from the install times; answers what it created. */
export async function runFirstRunSetup(builtins: CatalogEntry[], deps: FirstRunDeps): Promise<{ instances: SeededInstance[]; capabilities: SeededCapability[] }> {
  const times = { ...deps.installTimes() };
  const firstStart = Object.keys(times).length === 0;
  const now = (deps.now ?? Date.now)();
  const instances: SeededInstance[] = [];
  const capabilities: SeededCapability[] = [];
  let order = deps.existingOrder();
  for (const entry of builtins) {
    if (!entry.builtin || times[entry.manifest.id] !== undefined) continue;
    for (const template of entry.defaultInstances) {
      const instanceId = `${entry.extensionId}#${template.suffix}`;
      const instance: SeededInstance = {
        instanceId,
        extensionId: entry.extensionId,
        // No name of its own: the service shows its manifest's name in the interface language.
        name: template.name ?? '',
        enabled: true,
        order: order++,
        values: { ...(template.values ?? {}) },
      };
      instances.push(instance);
      deps.addInstance(instance);
      for (const cap of template.capabilities) {
        if (!entry.manifest.capabilities.some((c) => c.id === cap.capabilityId)) continue;
        const record = newCapabilityRecord(instanceId, cap.capabilityId, cap.templateId ?? DEFAULT_TEMPLATE_ID, cap.name);
        capabilities.push(record);
        deps.addCapability(record);
      }
    }
    times[entry.manifest.id] = now;
  }
  if (instances.length > 0 || Object.keys(times).length !== Object.keys(deps.installTimes()).length) await deps.saveInstallTimes(times);
  if (firstStart && instances.length > 0) await deps.seedCapsuleLayout?.(instances, capabilities);
  return { instances, capabilities };
}
