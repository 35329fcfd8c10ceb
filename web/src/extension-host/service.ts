// The extension host of the web UI: the catalogue, the instance store with
// its capability index, the runtime (main window only), installs and update
// checks, and what other windows receive of it. Windows without the runtime
// follow the main window's index snapshot, which carries no stored value and
// no credential.
import { create } from 'zustand';

import { getDb } from '../database';
import { emit, fetch as hostFetch, listen, currentWindowLabel } from '../host';
import {
  capabilityInstanceGetAll,
  capabilityInstanceRemove,
  capabilityInstanceUpsert,
  credentialGetAll,
  instanceGetAll,
  instanceUpsert,
  onCapabilityInstancesChange,
  onInstancesChange,
  subscribeCredentials,
  capabilityInstanceRemoveByInstance,
  credentialClear,
  instanceRemove,
  parseCapabilityRefKey,
  type CapabilityInstanceRecord,
  type InstanceRecord,
} from '../shell/instances';
import { i18n } from '../shell/i18n';
import { localGet, localSet, storeGet, storeSet } from '../shell/store';
import { ExtensionCatalog, INSTALLED_VERSIONS_KEY } from './catalog';
import { CapabilityInstanceIndex, localizedText, type IndexCapabilityRecord, type IndexInstance, type IndexSnapshot } from './capabilityIndex';
import { createExtensionBusServices } from './bus-services';
import { resolveInstanceConfigHash } from './configHash';
import { evaluateDefaultSet, materializeDefaultSet, validateDefaultSet, type DefaultSetProvider } from './defaultSets';
import { DEFAULT_TEMPLATE_ID, INSTALL_TIMES_KEY, runFirstRunSetup, type SeededCapability } from './firstRun';
import { firstUserLanguage, seededCapsuleLayout, seededTranslationDefaultSet } from './builtins/firstRunDefaults';
import { checkPackageUrl, type InstalledExtension } from './installs';
import { ExtensionRuntime, type CapabilityRunRequest } from './runtime';
import { workerEndpoint } from './sandbox/endpoints';
import { closeExtensionDatabase, registerDefaultMethods } from './sandbox/methods';
import { createHttpHandlers } from './network/httpBridge';
import { registerHttpHandlers, RpcDispatcher, type RpcContext } from './sandbox/rpc';
import { checkExtensionUpdate, ExtensionUpdateTasks } from './updates';
import type { UsageRecord } from './conditions';
import { USAGE_KEY, type UsageSettings } from './usage';

export const METADATA_EVENT = 'extension:metadata';
export const METADATA_REQUEST_EVENT = 'extension:metadata-request';

export const catalog = new ExtensionCatalog();
export const capabilityInstanceIndex = new CapabilityInstanceIndex();
export const rpcDispatcher = new RpcDispatcher(closeExtensionDatabase);
registerDefaultMethods(rpcDispatcher);
registerHttpHandlers(
  rpcDispatcher,
  createHttpHandlers({
    traceOf: (instanceId) => runtime?.getInstanceHost(instanceId)?.httpTrace(),
    requestIdOf: (context) => (context as RpcContext).requestId,
  }),
);

export interface ExtensionInstanceState {
  _raw: InstanceRecord[];
  instances: { all: InstanceRecord[] };
  revision: number;
}

export const useExtensionInstanceStore = create<ExtensionInstanceState>(() => ({ _raw: [], instances: { all: [] }, revision: 0 }));

function isMainWindow(): boolean {
  try {
    return currentWindowLabel() === 'main';
  } catch {
    return false;
  }
}

/** The stored values of an instance with its credentials filled in. */
export function getFullInstanceConfig(instance: Pick<InstanceRecord, 'instanceId'> & { values?: unknown }): Record<string, unknown> {
  const values = instance.values && typeof instance.values === 'object' ? (instance.values as Record<string, unknown>) : {};
  return { ...values, ...credentialGetAll(instance.instanceId) };
}

function indexSources() {
  const instances = instanceGetAll();
  return {
    instances: instances.map((i) => ({
      instanceId: i.instanceId,
      extensionId: String(i.extensionId ?? ''),
      name: typeof i.name === 'string' ? i.name : undefined,
      enabled: i.enabled !== false,
      values: (i.values as Record<string, unknown>) ?? {},
    })) satisfies IndexInstance[],
    capabilities: capabilityInstanceGetAll() as unknown as IndexCapabilityRecord[],
    manifestOf: (id: string) => catalog.manifestOf(id),
    credentialKeysOf: (id: string) => new Set(Object.keys(credentialGetAll(id))),
    // Service and capability names in the interface language.
    locale: i18n.language || 'en',
  };
}

/** Rebuilds the index from the stores (main window) and tells the other windows. */
export function rebuildCapabilityIndex(): void {
  const instances = instanceGetAll();
  const changed = capabilityInstanceIndex.rebuild(indexSources());
  useExtensionInstanceStore.setState({ _raw: instances, instances: { all: instances }, revision: capabilityInstanceIndex.projectionRevision });
  if (changed) broadcastSnapshot();
}

export function capabilitySnapshot(): IndexSnapshot {
  return capabilityInstanceIndex.snapshot();
}

function broadcastSnapshot(): void {
  emit(METADATA_EVENT, capabilitySnapshot()).catch((error) => console.warn('[extensions] metadata broadcast failed:', error));
}

let following: Promise<void> | null = null;

/** Main window: rebuild on every store change and answer snapshot requests. Others: follow the snapshots. */
export function listenForMetadataUpdates(): Promise<void> {
  following ??= (async () => {
    if (isMainWindow()) {
      onInstancesChange(rebuildCapabilityIndex);
      onCapabilityInstancesChange(rebuildCapabilityIndex);
      subscribeCredentials(rebuildCapabilityIndex);
      catalog.subscribe(rebuildCapabilityIndex);
      i18n.on('languageChanged', rebuildCapabilityIndex);
      await listen(METADATA_REQUEST_EVENT, () => broadcastSnapshot());
      rebuildCapabilityIndex();
      return;
    }
    await listen<IndexSnapshot>(METADATA_EVENT, ({ payload }) => {
      if (capabilityInstanceIndex.applySnapshot(payload)) {
        useExtensionInstanceStore.setState({ revision: capabilityInstanceIndex.projectionRevision });
      }
    });
    await emit(METADATA_REQUEST_EVENT);
  })();
  return following;
}

let runtime: ExtensionRuntime | null = null;

/** The extension runtime; it lives in the main window only. */
export function getExtensionRuntime(): ExtensionRuntime {
  if (!isMainWindow()) throw new Error('The extension runtime runs in the main window only');
  runtime ??= createRuntime();
  return runtime;
}

function secretValuesOf(instanceId: string): string[] {
  const values = Object.values(credentialGetAll(instanceId));
  const instance = instanceGetAll().find((i) => i.instanceId === instanceId);
  const manifest = instance ? catalog.manifestOf(String(instance.extensionId)) : null;
  const stored = (instance?.values as Record<string, unknown>) ?? {};
  for (const field of manifest?.preferences ?? []) {
    if (field.secret && typeof stored[field.key] === 'string') values.push(stored[field.key] as string);
  }
  return values;
}

function createRuntime(): ExtensionRuntime {
  const created = new ExtensionRuntime({
    dispatcher: rpcDispatcher,
    createEndpoint: workerEndpoint,
    loadInstance: async (instanceId) => {
      const instance = instanceGetAll().find((i) => i.instanceId === instanceId);
      if (!instance) throw new Error(`Extension instance not found: ${instanceId}`);
      const extensionId = String(instance.extensionId);
      const manifest = catalog.manifestOf(extensionId);
      if (!manifest) throw new Error(`Extension not found: ${extensionId}`);
      return { extensionId, manifest, code: await catalog.codeOf(extensionId) };
    },
    secretValuesOf,
    emit: (event, payload) => void emit(event, payload).catch(() => undefined),
  });
  created.start();
  // An updated or removed extension's running instances stop; the next call starts the new code.
  catalog.subscribe(() => {
    for (const instance of instanceGetAll()) {
      const host = created.getInstanceHost(instance.instanceId);
      if (host && catalog.manifestOf(host.extensionId) !== host.getMetadata().manifest) void created.terminateInstance(instance.instanceId);
    }
  });
  return created;
}

/** Runs a capability with the instance's full configuration pushed to its host first. */
export async function runCapabilityInstance(request: CapabilityRunRequest): Promise<unknown> {
  const rt = getExtensionRuntime();
  await pushConfig(rt, request.refKey);
  return rt.runCapabilityInstance(request);
}

export async function* streamCapabilityInstance(request: CapabilityRunRequest): AsyncGenerator<unknown> {
  const rt = getExtensionRuntime();
  await pushConfig(rt, request.refKey);
  yield* rt.streamCapabilityInstance(request);
}

/** The index entry of a reference key, with the texts the command registrations answer. */
export function requireCapabilityEntry(refKey: string) {
  const ref = parseCapabilityRefKey(refKey);
  if (!ref) throw new Error(`Invalid capability instance ref key: ${refKey}`);
  const entry = capabilityInstanceIndex.getEntry(refKey);
  if (!entry) throw new Error(`Capability instance ${ref.ownerType}/${ref.ownerId}/${ref.capabilityInstanceId} not found`);
  return entry;
}

async function pushConfig(rt: ExtensionRuntime, refKey: string): Promise<void> {
  const entry = requireCapabilityEntry(refKey);
  const instance = instanceGetAll().find((i) => i.instanceId === entry.instanceId);
  if (!instance) throw new Error(`Extension instance not found: ${entry.instanceId}`);
  (await rt.hostFor(entry.instanceId)).updateConfig(getFullInstanceConfig(instance));
}

export function setCapabilityInstanceEnabled(refKey: string, enabled: boolean): void {
  const record = capabilityInstanceGetAll().find((r) => r.capabilityInstanceRefKey === refKey);
  if (!record) throw new Error(`Capability instance not found: ${refKey}`);
  capabilityInstanceUpsert({ ...record, enabled } as CapabilityInstanceRecord);
}

export function deleteCapabilityInstanceRecord(refKey: string): void {
  capabilityInstanceRemove(refKey);
}

/** Registers the built-in extensions and, in the main window, sets up the new ones. */
export async function loadBundledExtensions(): Promise<void> {
  catalog.loadBundled();
  if (!isMainWindow()) return;
  // The main window's index follows its stores from here on.
  await listenForMetadataUpdates();
  await runFirstRunSetup(catalog.all(), {
    installTimes: () => localGet<Record<string, number>>(INSTALL_TIMES_KEY) ?? {},
    saveInstallTimes: (times) => localSet(INSTALL_TIMES_KEY, times),
    addInstance: (instance) => instanceUpsert({ ...instance, updatedAt: Date.now() }),
    addCapability: (record) => capabilityInstanceUpsert({ ...record, createdAt: Date.now(), updatedAt: Date.now(), entityVersion: 1 }),
    existingOrder: () => instanceGetAll().length,
    seedCapsuleLayout: async (_instances, capabilities) => {
      const kindOf = (c: SeededCapability) =>
        catalog.manifestOf(c.instanceId.slice(0, c.instanceId.indexOf('#')))?.capabilities.find((m) => m.id === c.capabilityId)?.kind;
      await storeSet('capsule.layout', seededCapsuleLayout(capabilities, firstUserLanguage()));
      await storeSet('translation.defaultSet', seededTranslationDefaultSet(capabilities.filter((c) => kindOf(c) === 'translation')));
    },
  });
}

export async function loadExternalExtensions(): Promise<void> {
  await catalog.loadExternal(localGet<Record<string, unknown>>(INSTALLED_VERSIONS_KEY) ?? {});
}

export function installedExtensions(): InstalledExtension[] {
  return catalog
    .all()
    .filter((e) => !e.builtin)
    .map((e) => ({ extensionId: e.extensionId, origin: e.origin, localId: e.manifest.id, version: e.manifest.version, permissions: [...e.manifest.permissions] }));
}

export const extensionUpdateTasks = new ExtensionUpdateTasks({
  installed: installedExtensions,
  checkOne: async (extension) => {
    const manifest = catalog.manifestOf(extension.extensionId);
    if (!manifest?.updateUrl) return { localId: extension.localId, status: 'skipped', currentVersion: extension.version };
    const response = await hostFetch(checkPackageUrl(manifest.updateUrl).toString());
    if (!response.ok) throw new Error(`Extension repository answered HTTP ${response.status}`);
    return checkExtensionUpdate(extension, await response.json(), { installed: installedExtensions, builtinLocalIds: catalog.builtinLocalIds() });
  },
});

/** Starts the update check of the installed extensions; the caller does not wait for it. */
export function checkExternalExtensionUpdates(): void {
  const task = extensionUpdateTasks.startAll();
  console.info(`[extensions] update check ${task.taskId} ${task.status}`);
}

/** The extension host's areas for the command bus's extension commands. */
export function extensionBusServices() {
  return createExtensionBusServices({
    syncInstances: () => (isMainWindow() ? rebuildCapabilityIndex() : emit(METADATA_REQUEST_EVENT)),
    capabilityIdOf: (refKey) => requireCapabilityEntry(refKey).capabilityId,
    run: runCapabilityInstance,
    stream: streamCapabilityInstance,
    cancel: (refKey) => getExtensionRuntime().cancelCapabilityInvocation(refKey),
    emit,
    instanceHost: (instanceId) => getExtensionRuntime().getInstanceHost(instanceId) ?? null,
    snapshot: () => ({
      index: capabilitySnapshot(),
      descriptors: catalog.all().map((e) => catalog.resolveDescriptor(e.extensionId)!),
      instances: instanceGetAll(),
      activeInstanceIds: runtime
        ? instanceGetAll()
            .map((i) => i.instanceId)
            .filter((id) => runtime!.getInstanceStatus(id).state === 'active')
        : [],
    }),
    memoryUsage: () => (runtime ? runtime.getAllMemoryUsage() : Promise.resolve({})),
    runtimeStatus: (extensionId) => {
      const ids = instanceGetAll().filter((i) => i.extensionId === extensionId).map((i) => i.instanceId);
      return { extensionId, loaded: catalog.get(extensionId) !== undefined, instances: ids.map((id) => ({ instanceId: id, ...(runtime?.getInstanceStatus(id) ?? { state: 'not-loaded', pendingCalls: 0 }) })) };
    },
    runtimeExtensions: () => runtime?.listExtensions() ?? [],
    updateTasks: extensionUpdateTasks,
    createInstance,
    removeInstance,
    removeCapabilityInstance: (refKey, allowEmpty) => {
      const entry = requireCapabilityEntry(refKey);
      const siblings = capabilityInstanceGetAll().filter((r) => r.instanceId === entry.instanceId);
      if (siblings.length <= 1 && !allowEmpty) throw new Error(`Instance ${entry.instanceId} would be left without capability instances`);
      capabilityInstanceRemove(refKey);
    },
    setCapabilityInstanceEnabled,
    configHash: debugConfigHash,
    fullInstanceConfig: (instanceId) => {
      const instance = instanceGetAll().find((i) => i.instanceId === instanceId);
      return instance ? getFullInstanceConfig(instance) : undefined;
    },
    listInstalled: installedExtensions,
    routingSnapshot: capabilityRoutingSnapshot,
  });
}

/** Room each extension's key-value storage takes, for the storage page. */
export async function serviceStorageUsage(): Promise<Array<{ namespace: string; ownerName: string; extensionId: string; removed: boolean; bytes: number }>> {
  const rows = await getDb().select<{ extension_id: string; bytes: number }>(
    'SELECT extension_id, SUM(size) AS bytes FROM extension_kv GROUP BY extension_id ORDER BY extension_id',
  );
  return rows.map((row) => {
    const entry = catalog.get(row.extension_id);
    return {
      namespace: row.extension_id,
      ownerName: entry ? localizedText(entry.manifest.name) : row.extension_id,
      extensionId: row.extension_id,
      removed: !entry,
      bytes: Number(row.bytes) || 0,
    };
  });
}

export async function clearServiceStorage(item: { namespace: string }): Promise<void> {
  await getDb().execute('DELETE FROM extension_kv WHERE extension_id = $1', [item.namespace]);
}

/** The usage records of capability instances in the local setting. */
export const localExtensionUsage: UsageSettings = {
  get: () => localGet<Record<string, UsageRecord>>(USAGE_KEY) ?? {},
  set: (value) => localSet(USAGE_KEY, value),
};

/** Adds a service instance of an extension and answers it. */
export function createInstance(extensionId: string, name: string, opts: { values?: Record<string, unknown>; enabled?: boolean } = {}): InstanceRecord {
  const manifest = catalog.manifestOf(extensionId);
  if (!manifest) throw new Error(`Extension not found: ${extensionId}`);
  const record: InstanceRecord = {
    instanceId: `${extensionId}#${newInstanceSuffix()}`,
    extensionId,
    name,
    enabled: opts.enabled !== false,
    order: instanceGetAll().length,
    values: { ...(opts.values ?? {}) },
    updatedAt: Date.now(),
  };
  instanceUpsert(record);
  return record;
}

function newInstanceSuffix(): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Removes a service instance with its capability instances, credentials and running sandbox. */
export async function removeInstance(instanceId: string): Promise<void> {
  if (!instanceGetAll().some((i) => i.instanceId === instanceId)) throw new Error('Instance not found');
  await runtime?.terminateInstance(instanceId);
  capabilityInstanceRemoveByInstance(instanceId);
  instanceRemove(instanceId);
  await credentialClear(instanceId);
}

/** The configuration hash of an instance, or of one of its capability instances, with the fields that enter it. */
export async function debugConfigHash(instanceId: string, refKey?: string) {
  const instance = instanceGetAll().find((i) => i.instanceId === instanceId);
  if (!instance) throw new Error('Instance not found');
  const extensionId = String(instance.extensionId);
  const hashInstance = { instanceId, extensionId, values: (instance.values as Record<string, unknown>) ?? {} };
  const manifest = catalog.manifestOf(extensionId);
  if (refKey === undefined) return resolveInstanceConfigHash(hashInstance, null, {}, manifest);
  const record = capabilityInstanceGetAll().find((r) => r.capabilityInstanceRefKey === refKey);
  if (!record) throw new Error('Capability instance not found');
  if (record.instanceId !== instanceId) throw new Error('Capability instance does not belong to the requested instance');
  const capabilityId = typeof record.capabilityId === 'string' ? record.capabilityId : undefined;
  const templateId = typeof record.templateId === 'string' ? record.templateId : capabilityId ? DEFAULT_TEMPLATE_ID : undefined;
  return resolveInstanceConfigHash(hashInstance, (record.values as Record<string, unknown>) ?? {}, { capabilityInstanceRefKey: refKey, capabilityId, templateId }, manifest);
}

const ROUTED_CAPABILITIES: Array<[capability: string, settingKey: string, inputType: string]> = [
  ['translation', 'translation.defaultSet', 'text'],
  ['ocr', 'ocr.defaultSet', 'image'],
  ['language-detection', 'languageDetection.defaultSet', 'text'],
];

/** The providers of each routed capability and what its default set selects, without writing anything back. */
export function capabilityRoutingSnapshot() {
  const providers: DefaultSetProvider[] = capabilityInstanceIndex.all.map((e) => ({
    refKey: e.capabilityInstanceRefKey,
    capability: e.capability,
    status: !e.enabled ? 'unavailable' : e.configReady ? 'ready' : 'missing-config',
    input: e.input,
  }));
  return ROUTED_CAPABILITIES.map(([capability, settingKey, inputType]) => {
    const { set } = materializeDefaultSet(validateDefaultSet(storeGet(settingKey), capability), capability, providers);
    return {
      capability,
      providers: providers.filter((p) => p.capability === capability),
      defaultSet: set,
      selection: evaluateDefaultSet(set, providers, inputType),
    };
  });
}
