// Start-up clean-up of the main window: drops what points at service
// instances that no longer exist (credentials, shortcut and gesture bindings,
// capsule visibility, workflow steps, usage records, capsule layout entries).
// The settings, the local store and the extension side's services are
// registered by their owners with setStartupGcServices().
import {
  capabilityInstanceGetAll,
  isCapabilityInstanceStoreHealthy,
} from './capabilityInstanceStore';
import { credentialClear, credentialGetAllInstanceIds } from './credentialStore';
import { instanceGetAll, instancePurgeExpiredTombstones, isInstanceStoreHealthy } from './instanceStore';
import { CAPABILITY_USAGE_PREFIX, capabilityUsageKey, parseCapabilityRefKey } from './refs';

const LOG = '[startup-gc]';

export interface CapsuleLayoutOrphans {
  /** Instances of the extension instance state; entries of other instances are orphans. */
  instanceIds: Set<string>;
  /** Capability reference keys held; null when they cannot be judged (store down or empty). */
  refKeys: Set<string> | null;
}

export interface StartupGcServices {
  settingsGet(key: string): unknown;
  settingsSet(key: string, value: unknown): Promise<void>;
  localGet(key: string): unknown;
  localSet(key: string, value: unknown): Promise<void>;
  /** The ids of the extension instance state (the instances the extension runtime knows). */
  extensionInstanceIds(): Iterable<string>;
  /** Removes the capsule layout entries that point at orphans; answers the removed entries. */
  pruneCapsuleLayout(orphans: CapsuleLayoutOrphans): string[] | Promise<string[]>;
  materializeDefaultCapabilitySets(): Promise<void>;
  refreshReferenceIntegrityReport(): Promise<void>;
}

let services: Partial<StartupGcServices> = {};

/** Registers (some of) the services the clean-up uses; later calls add to earlier ones. */
export function setStartupGcServices(more: Partial<StartupGcServices>): void {
  services = { ...services, ...more };
}

export function resetStartupGcServices(): void {
  services = {};
}

function need<K extends keyof StartupGcServices>(name: K): StartupGcServices[K] {
  const service = services[name];
  if (!service) throw new Error(`${LOG} service not registered: ${name}`);
  return service as StartupGcServices[K];
}

/** Whether a key points at a capability of a service instance that is gone. */
export function isStaleReference(key: string, liveInstanceIds: Set<string>): boolean {
  const ref = parseCapabilityRefKey(key);
  if (ref) return ref.ownerType === 'service' && !liveInstanceIds.has(ref.ownerId);
  return key.startsWith('extension:') || key.startsWith('capability-ref:');
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

async function purgeOrphanCredentials(live: Set<string>): Promise<void> {
  let purged = 0;
  for (const id of credentialGetAllInstanceIds()) {
    if (live.has(id)) continue;
    try {
      await credentialClear(id);
      purged += 1;
    } catch (error) {
      // One failed purge must not stop the rest of the clean-up; it is retried next start.
      console.warn(`${LOG} failed to purge the credentials of a deleted instance:`, error);
    }
  }
  if (purged > 0) console.info(`${LOG} purged orphan credentials for ${purged} deleted instance(s)`);
}

async function pruneShortcuts(stale: (key: string) => boolean): Promise<void> {
  const copyOf = (key: string): Json => {
    const value = need('settingsGet')(key);
    return isObject(value) ? { ...value } : {};
  };
  const bindings = copyOf('shortcuts.bindings');
  const gestures = copyOf('shortcuts.gestures');
  let removed = 0;
  for (const key of Object.keys(bindings)) {
    if (!stale(key)) continue;
    delete bindings[key];
    removed += 1;
    console.info(`${LOG} removed orphaned shortcut binding: ${key}`);
  }
  // A gesture slot maps to an executable id: the id is what can go stale.
  for (const [slot, executableId] of Object.entries(gestures)) {
    if (!stale(slot) && !(typeof executableId === 'string' && stale(executableId))) continue;
    delete gestures[slot];
    removed += 1;
    console.info(`${LOG} removed orphaned gesture binding: ${slot}`);
  }
  if (removed === 0) return;
  await need('settingsSet')('shortcuts.bindings', bindings);
  await need('settingsSet')('shortcuts.gestures', gestures);
}

async function pruneHiddenCapabilities(stale: (key: string) => boolean): Promise<void> {
  const hidden = need('settingsGet')('capsule.hiddenCapabilities');
  if (!Array.isArray(hidden)) return;
  const kept = hidden.filter((key) => !(typeof key === 'string' && stale(key)));
  const removed = hidden.length - kept.length;
  if (removed === 0) return;
  await need('settingsSet')('capsule.hiddenCapabilities', kept);
  console.info(`${LOG} pruned ${removed} stale capability visibility reference(s)`);
}

/** The nodes without stale steps, descending into every control node; null when nothing changed. */
export function pruneWorkflowNodes(nodes: unknown, stale: (key: string) => boolean): unknown[] | null {
  if (!Array.isArray(nodes)) return null;
  let changed = false;
  const out: unknown[] = [];
  for (const node of nodes) {
    if (!isObject(node)) {
      out.push(node);
      continue;
    }
    const isStep = (node.nodeType ?? 'step') === 'step';
    if (isStep && typeof node.executableId === 'string' && stale(node.executableId)) {
      changed = true;
      continue;
    }
    const copy: Json = { ...node };
    for (const field of ['then', 'else', 'body', 'children']) {
      const pruned = pruneWorkflowNodes(node[field], stale);
      if (pruned) {
        copy[field] = pruned;
        changed = true;
      }
    }
    for (const field of ['options', 'branches']) {
      const list = node[field];
      if (!Array.isArray(list)) continue;
      let listChanged = false;
      const next = list.map((item) => {
        if (!isObject(item)) return item;
        const pruned = pruneWorkflowNodes(item.nodes, stale);
        if (!pruned) return item;
        listChanged = true;
        return { ...item, nodes: pruned };
      });
      if (listChanged) {
        copy[field] = next;
        changed = true;
      }
    }
    out.push(copy);
  }
  return changed ? out : null;
}

async function pruneWorkflows(stale: (key: string) => boolean): Promise<void> {
  const workflows = need('settingsGet')('workflows.definitions');
  if (!Array.isArray(workflows)) return;
  let changed = false;
  const next = workflows.map((workflow) => {
    if (!isObject(workflow)) return workflow;
    const nodes = pruneWorkflowNodes(workflow.nodes, stale);
    if (!nodes) return workflow;
    changed = true;
    return { ...workflow, nodes };
  });
  if (!changed) return;
  await need('settingsSet')('workflows.definitions', next);
  console.info(`${LOG} pruned stale service capability workflow step reference(s)`);
}

async function pruneUsageRecords(): Promise<void> {
  const usage = need('localGet')('local.extensions.usage');
  if (!isObject(usage)) return;
  const valid = new Set<string>();
  for (const record of capabilityInstanceGetAll()) {
    const limits = isObject(record.conditions) ? record.conditions.usageLimits : undefined;
    if (!Array.isArray(limits)) continue;
    for (const limit of limits) {
      if (isObject(limit) && typeof limit.id === 'string') {
        valid.add(capabilityUsageKey(record.capabilityInstanceRefKey, limit.id));
      }
    }
  }
  const kept: Json = {};
  let removed = 0;
  for (const [key, value] of Object.entries(usage)) {
    const orphan = key.startsWith('stage:') || (key.startsWith(CAPABILITY_USAGE_PREFIX) && !valid.has(key));
    if (orphan) removed += 1;
    else kept[key] = value;
  }
  if (removed === 0) return;
  await need('localSet')('local.extensions.usage', kept);
  console.info(`${LOG} purged ${removed} orphan usage record(s)`);
}

/** The early clean-up: main window, started before the first render. */
export async function runEarlyGC(): Promise<void> {
  if (!isInstanceStoreHealthy()) {
    console.warn(`${LOG} instance store unhealthy, skipping early GC`);
    return;
  }
  instancePurgeExpiredTombstones();
  const live = new Set(instanceGetAll().map((r) => r.instanceId));
  const stale = (key: string) => isStaleReference(key, live);
  await purgeOrphanCredentials(live);
  await pruneShortcuts(stale);
  await pruneHiddenCapabilities(stale);
  await pruneWorkflows(stale);
  if (isCapabilityInstanceStoreHealthy()) await pruneUsageRecords();
}

/** The late clean-up: main window, after the external extensions are loaded. */
export async function runLateGC(): Promise<void> {
  if (!isInstanceStoreHealthy()) {
    console.warn(`${LOG} instance store unhealthy, skipping late GC`);
    return;
  }
  const held = isCapabilityInstanceStoreHealthy() ? capabilityInstanceGetAll() : [];
  const removed = await need('pruneCapsuleLayout')({
    instanceIds: new Set(need('extensionInstanceIds')()),
    refKeys: held.length > 0 ? new Set(held.map((r) => r.capabilityInstanceRefKey)) : null,
  });
  if (removed.length > 0) {
    console.info(`${LOG} pruned ${removed.length} orphan layout entries: ${removed.join(', ')}`);
  }
  await need('materializeDefaultCapabilitySets')();
  try {
    await need('refreshReferenceIntegrityReport')();
  } catch (error) {
    console.error(`${LOG} RefRegistry initial report failed`, error);
  }
}
