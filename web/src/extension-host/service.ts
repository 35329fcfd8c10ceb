// The extension host of the web UI: the catalogue, the instance store with
// its capability index, the runtime (main window only), installs and update
// checks, and what other windows receive of it. Windows without the runtime
// follow the main window's index snapshot, which carries no stored value and
// no credential.
import { create } from 'zustand';

import { getDb } from '../database';
import { emit, fetch as hostFetch, invoke, listen, currentWindowLabel } from '../host';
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
  isCapabilityInstanceStoreHealthy,
  credentialSetAll,
  instanceRemove,
  parseCapabilityRefKey,
  type CapabilityInstanceRecord,
  type InstanceRecord,
} from '../shell/instances';
import { i18n } from '../shell/i18n';
import { requestNavigation } from '../shell/main-window/navigation-store';
import { localGet, localSet, localSubscribe, storeGet, storeSet } from '../shell/store';
import { DISABLED_EXTENSIONS_KEY, ExtensionCatalog, INSTALLED_VERSIONS_KEY } from './catalog';
import { CapabilityInstanceIndex, localizedText, type IndexCapabilityRecord, type IndexInstance, type IndexSnapshot } from './capabilityIndex';
import { createExtensionBusServices, type CapabilityTarget } from './bus-services';
import { resolveInstanceConfigHash } from './configHash';
import { evaluateDefaultSet, materializeDefaultSet, validateDefaultSet, type DefaultSetProvider } from './defaultSets';
import { DEFAULT_TEMPLATE_ID, defaultTemplateId, INSTALL_TIMES_KEY, newCapabilityRecord, runFirstRunSetup, type SeededCapability } from './firstRun';
import { firstUserLanguage, seededCapsuleLayout, seededTranslationDefaultSet } from './builtins/firstRunDefaults';
import { applyCapabilityConfig, applyInstanceConfig, capabilityFields } from './instanceConfig';
import { checkPackageUrl, confirmationOf, type InstalledExtension } from './installs';
import { installActions, isExtensionDisabled, setInstalledExtensionEnabled, uninstallInstalledExtension, useExtensionInstallStore } from './installStore';
export { uninstallInstalledExtension } from './installStore';
import { identityForInstall, parseExtensionId, type ExtensionManifest, type InstallSource } from './manifest';
import { DataFileRegistry, type DataFileField } from './dataFiles';
import { RefIntegrityRegistry } from './refIntegrity';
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

/** Whether an instance is enabled; an instance this window does not know counts as enabled. */
export function isExtensionInstanceEnabled(instanceId: string): boolean {
  return useExtensionInstanceStore.getState().instances.all.find((i) => i.instanceId === instanceId)?.enabled !== false;
}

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
    // An emptied secret (or one the desktop's store lost) reads as "": it does not count as set.
    credentialKeysOf: (id: string) => new Set(Object.entries(credentialGetAll(id)).filter(([, value]) => value !== '').map(([key]) => key)),
    isExtensionDisabled,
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
      localSubscribe(DISABLED_EXTENSIONS_KEY, () => {
        rebuildCapabilityIndex();
        void stopDisabledInstances();
      });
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
      if (isExtensionDisabled(extensionId)) throw new Error(`Extension is disabled: ${extensionId}`);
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

/** Turns an installed extension on or off; its services stop or come back at once, without a restart. */
export function setExtensionEnabled(extensionId: string, enabled: boolean): Promise<void> {
  return setInstalledExtensionEnabled(catalog, extensionId, enabled);
}

/** Stops the running instances of the extensions the user turned off; they start again once it is turned on. */
async function stopDisabledInstances(): Promise<void> {
  if (!runtime) return;
  const running = runtime.listExtensions().filter((e) => isExtensionDisabled(e.extensionId));
  await Promise.all(running.flatMap((e) => e.instanceIds.map((id) => runtime!.terminateInstance(id))));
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

/** The capability a reference key runs, with its capability instance's saved values over its template's. */
export function capabilityTargetOf(refKey: string): CapabilityTarget {
  const entry = requireCapabilityEntry(refKey);
  const capabilityInstanceId = parseCapabilityRefKey(refKey)!.capabilityInstanceId;
  return {
    capabilityId: entry.capabilityId,
    capabilityKind: entry.capability,
    inputType: entry.input,
    capabilityInstance: { capabilityInstanceId, values: capabilityInstanceIndex.getExecutionTarget(refKey)?.capabilityConfig ?? {} },
  };
}

async function pushConfig(rt: ExtensionRuntime, refKey: string): Promise<void> {
  const entry = requireCapabilityEntry(refKey);
  const instance = instanceGetAll().find((i) => i.instanceId === entry.instanceId);
  if (!instance) throw new Error(`Extension instance not found: ${entry.instanceId}`);
  (await rt.hostFor(entry.instanceId)).updateConfig(getFullInstanceConfig(instance));
}

/**
 * Writes an instance record. The instance store tells only the other windows
 * of a window's own writes, so the main window's index follows here.
 */
function writeInstance(record: InstanceRecord): void {
  instanceUpsert(record);
  if (isMainWindow() && following) rebuildCapabilityIndex();
}

function requireInstance(instanceId: string): InstanceRecord {
  const instance = instanceGetAll().find((i) => i.instanceId === instanceId);
  if (!instance) throw new Error(`Instance not found: ${instanceId}`);
  return instance;
}

/** Thrown when a form's other fields were saved but its secrets were not; the message says why. */
export class SecretsNotSavedError extends Error {
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause), { cause });
    this.name = 'SecretsNotSavedError';
  }
}

async function saveSecretFields(instanceId: string, credentials: Record<string, unknown>): Promise<void> {
  try {
    await credentialSetAll(instanceId, credentials);
  } catch (error) {
    throw new SecretsNotSavedError(error);
  }
}

/**
 * Changes an instance's configuration (and its name when given): secret
 * fields go to the credential store, the rest to the instance record. Answers
 * the stored values and the names of the stored credentials, never their values.
 */
export async function setInstanceConfig(instanceId: string, changes: Record<string, unknown>, name?: string) {
  const instance = requireInstance(instanceId);
  const extensionId = String(instance.extensionId);
  const manifest = catalog.manifestOf(extensionId);
  if (!manifest) throw new Error(`Extension not found: ${extensionId}`);
  const stored = (instance.values as Record<string, unknown>) ?? {};
  const { values, credentials } = applyInstanceConfig(extensionId, manifest, stored, changes);
  // The fields that are not secret are saved whatever becomes of the secrets.
  writeInstance({ ...instance, ...(name !== undefined ? { name } : {}), values, updatedAt: Date.now() });
  await saveSecretFields(instanceId, credentials);
  return { instanceId, values, credentialKeys: Object.keys(credentialGetAll(instanceId)).sort() };
}

function requireCapabilityRecord(refKey: string): CapabilityInstanceRecord {
  const record = capabilityInstanceGetAll().find((r) => r.capabilityInstanceRefKey === refKey);
  if (!record) throw new Error(`Capability instance not found: ${refKey}`);
  return record;
}

/** A capability instance with its extension, its capability and that capability's fields (template values as defaults). */
export function capabilityConfigTarget(refKey: string) {
  const record = requireCapabilityRecord(refKey);
  const instance = requireInstance(record.instanceId);
  const extensionId = String(instance.extensionId);
  const manifest = catalog.manifestOf(extensionId);
  if (!manifest) throw new Error(`Extension not found: ${extensionId}`);
  const capability = manifest.capabilities.find((c) => c.id === record.capabilityId);
  if (!capability) throw new Error(`Capability not found: ${String(record.capabilityId)}`);
  const templateId = typeof record.templateId === 'string' ? record.templateId : null;
  return { record, instance, extensionId, capability, fields: capabilityFields(capability, templateId) };
}

/**
 * Changes the preferences a capability declares itself, saved on its
 * capability instance; secrets go to the instance's credential store like the
 * instance's own. Answers the saved values (without the template's).
 */
export async function setCapabilityInstanceConfig(refKey: string, changes: Record<string, unknown>) {
  const { record, instance, extensionId, fields } = capabilityConfigTarget(refKey);
  const stored = (record.values as Record<string, unknown>) ?? {};
  const { values, credentials } = applyCapabilityConfig(extensionId, fields, stored, changes);
  capabilityInstanceUpsert({ ...record, values, updatedAt: Date.now() });
  if (isMainWindow() && following) rebuildCapabilityIndex();
  await saveSecretFields(instance.instanceId, credentials);
  return { refKey, values };
}

/** What a capability instance runs with: its saved values over its template's; undefined for an unknown reference. */
export function capabilityInstanceConfig(refKey: string): Record<string, unknown> | undefined {
  return capabilityInstanceIndex.getExecutionTarget(refKey)?.capabilityConfig;
}

/** Switches an instance on or off and answers its new state. */
export function toggleInstanceEnabled(instanceId: string): { instanceId: string; enabled: boolean } {
  const instance = requireInstance(instanceId);
  const enabled = instance.enabled === false;
  writeInstance({ ...instance, enabled, updatedAt: Date.now() });
  return { instanceId, enabled };
}

/** Sets several instances on or off; an unknown id changes nothing. */
export function setInstancesEnabled(instanceIds: string[], enabled: boolean): { updated: string[] } {
  const instances = instanceIds.map(requireInstance);
  const changed = instances.filter((i) => (i.enabled !== false) !== enabled);
  for (const instance of changed) writeInstance({ ...instance, enabled, updatedAt: Date.now() });
  return { updated: changed.map((i) => i.instanceId) };
}

export function setCapabilityInstanceEnabled(refKey: string, enabled: boolean): void {
  const record = requireCapabilityRecord(refKey);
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

/** The release record a repository address lists. */
async function fetchRepositoryRelease(address: string): Promise<unknown> {
  const response = await hostFetch(checkPackageUrl(address).toString());
  if (!response.ok) throw new Error(`Extension repository answered HTTP ${response.status}`);
  return response.json();
}

export const extensionUpdateTasks = new ExtensionUpdateTasks({
  installed: installedExtensions,
  checkOne: async (extension) => {
    const manifest = catalog.manifestOf(extension.extensionId);
    if (!manifest?.updateUrl) return { localId: extension.localId, status: 'skipped', currentVersion: extension.version };
    const release = await fetchRepositoryRelease(manifest.updateUrl);
    return checkExtensionUpdate(extension, release, { installed: installedExtensions, builtinLocalIds: catalog.builtinLocalIds() });
  },
});

/** The installs of the extensions page and of the command bus: one pending confirmation at a time. */
export const extensionInstalls = installActions(catalog, installedExtensions);

/**
 * Prepares an install the user still has to confirm on the extensions page and
 * answers what the confirmation shows; the package is installed only once the
 * user accepts exactly that name, version, permission list and hash.
 */
async function requestInstall(prepare: () => Promise<void>, showConfirmation: () => Promise<void>) {
  await prepare();
  const { pending, error } = useExtensionInstallStore.getState();
  if (error) throw new Error(error);
  if (!pending) throw new Error('Extension install was cancelled');
  await showConfirmation();
  return { status: 'awaiting-confirmation', extensionId: pending.extensionId, isUpdate: pending.isUpdate, ...confirmationOf(pending) };
}

export function installFromFile(path: string, showConfirmation: () => Promise<void>) {
  return requestInstall(() => extensionInstalls.requestFile(path), showConfirmation);
}

export async function installFromRepository(address: string, showConfirmation: () => Promise<void>) {
  const release = await fetchRepositoryRelease(address);
  return requestInstall(() => extensionInstalls.requestRelease(release), showConfirmation);
}

/** The install store's state, with a pending package as its confirmation form. */
export function installState() {
  const { busy, pending, error, lastInstalledId } = useExtensionInstallStore.getState();
  return {
    busy,
    error,
    lastInstalledId,
    pending: pending ? { extensionId: pending.extensionId, source: pending.source, isUpdate: pending.isUpdate, ...confirmationOf(pending) } : null,
  };
}

/** What the extensions page lists: every extension with its origin, version and permissions. */
export function catalogState() {
  return {
    entries: catalog.all().map((e) => ({
      extensionId: e.extensionId,
      name: localizedText(e.manifest.name),
      version: e.manifest.version,
      origin: e.origin,
      enabled: !isExtensionDisabled(e.extensionId),
      builtin: e.builtin,
      permissions: [...e.manifest.permissions],
    })),
    hidden: storeGet<string[]>('extensions.hidden') ?? [],
    install: installState(),
  };
}

/** Where official extensions come from: the built-in ones and those installed from an official source. */
export function officialSources() {
  const official = catalog.all().filter((e) => e.origin === 'official');
  return [
    { source: 'builtin', origin: 'official', localIds: official.filter((e) => e.builtin).map((e) => e.manifest.id).sort() },
    { source: 'official-source', origin: 'official', localIds: official.filter((e) => !e.builtin).map((e) => e.manifest.id).sort() },
  ];
}

const INSTALL_SOURCES: Record<string, InstallSource> = {
  builtin: 'builtin',
  'official-source': 'official-source',
  repo: 'url',
  url: 'url',
  file: 'file',
};

/** The identity an install of `manifest` from the given source would get, without installing anything. */
export function deriveIdentity(manifest: Pick<ExtensionManifest, 'id'> & { version?: unknown }, context: Record<string, unknown>) {
  const named = typeof context.installSource === 'string' ? context.installSource : '';
  const source = INSTALL_SOURCES[named];
  if (!source) throw new Error(`Unknown install source: ${named || String(context.installSource)}`);
  const builtins = catalog.builtinLocalIds();
  if (source === 'builtin' && !builtins.has(manifest.id)) throw new Error(`Extension "${manifest.id}" is not built in`);
  const identity = identityForInstall(manifest, source, builtins);
  if (!identity.ok) throw new Error(identity.error);
  const current = catalog.get(identity.extensionId);
  return {
    extensionId: identity.extensionId,
    origin: identity.origin,
    localId: manifest.id,
    installSource: named,
    version: typeof context.version === 'string' ? context.version : typeof manifest.version === 'string' ? manifest.version : null,
    packageHash: typeof context.packageHash === 'string' ? context.packageHash : null,
    installedVersion: current?.manifest.version ?? null,
  };
}

/** Starts the update check of the installed extensions; the caller does not wait for it. */
export function checkExternalExtensionUpdates(): void {
  const task = extensionUpdateTasks.startAll();
  console.info(`[extensions] update check ${task.taskId} ${task.status}`);
}

/** Brings the extensions page forward, where the pending install waits for the user's answer. */
async function showInstallConfirmation(): Promise<void> {
  requestNavigation('extensions');
  await invoke('show_main_window');
}

/** The extension host's areas for the command bus's extension commands. */
export function extensionBusServices() {
  return createExtensionBusServices({
    syncInstances: () => (isMainWindow() ? rebuildCapabilityIndex() : emit(METADATA_REQUEST_EVENT)),
    capabilityTargetOf,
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
    capabilityInstanceConfig,
    fullInstanceConfig: (instanceId) => {
      const instance = instanceGetAll().find((i) => i.instanceId === instanceId);
      return instance ? getFullInstanceConfig(instance) : undefined;
    },
    listInstalled: installedExtensions,
    routingSnapshot: capabilityRoutingSnapshot,
    setInstanceConfig,
    toggleInstanceEnabled,
    setInstancesEnabled,
    dataFileFieldState: (instanceId, fieldKey) => dataFiles.fieldState(instanceId, fieldKey),
    dataFileResources: (instanceId, fieldKey) => dataFiles.fieldResources(instanceId, fieldKey),
    refIntegrity,
    installs: {
      fromFile: (path) => installFromFile(path, showInstallConfirmation),
      fromRepository: (address) => installFromRepository(address, showInstallConfirmation),
      uninstall: (extensionId) => uninstallInstalledExtension(catalog, extensionId),
      state: installState,
      catalogState,
      officialSources,
      deriveIdentity,
    },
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

export interface CreatedInstance {
  instance: InstanceRecord;
  /** One per capability of the extension, each with its default template. */
  capabilityInstanceRefKeys: string[];
}

/**
 * Adds a service instance of an extension with one capability instance per
 * capability of its manifest. Its starting values are checked like a saved
 * configuration: secrets go to the credential store, unknown keys are refused.
 */
export async function createInstance(
  extensionId: string,
  name: string,
  opts: { values?: Record<string, unknown>; enabled?: boolean } = {},
): Promise<CreatedInstance> {
  const manifest = catalog.manifestOf(extensionId);
  if (!manifest) throw new Error(`Extension not found: ${extensionId}`);
  const instanceId = `${extensionId}#${newInstanceSuffix()}`;
  const { values, credentials } = applyInstanceConfig(extensionId, manifest, {}, opts.values ?? {});
  // Only when there is a secret: the credential store's queue is not waited for otherwise.
  if (Object.keys(credentials).length > 0) await credentialSetAll(instanceId, credentials);
  const now = Date.now();
  const capabilities = manifest.capabilities.map((capability) => newCapabilityRecord(instanceId, capability.id, defaultTemplateId(capability)));
  for (const record of capabilities) capabilityInstanceUpsert({ ...record, createdAt: now, updatedAt: now, entityVersion: 1 });
  const instance: InstanceRecord = { instanceId, extensionId, name, enabled: opts.enabled !== false, order: instanceGetAll().length, values, updatedAt: now };
  writeInstance(instance);
  // Its translation, text recognition or language detection joins the services run by default now, not at the next start.
  if (isMainWindow() && following) await materializeCapabilityDefaultSets();
  return { instance, capabilityInstanceRefKeys: capabilities.map((c) => c.capabilityInstanceRefKey) };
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
  if (isMainWindow() && following) rebuildCapabilityIndex();
  await credentialClear(instanceId);
  await dataFiles.forgetInstance(instanceId);
}

/** A data-file field of a live instance: a service preference of type "file". */
export function dataFileFieldOf(instanceId: string, fieldKey: string): DataFileField {
  const instance = instanceGetAll().find((i) => i.instanceId === instanceId);
  if (!instance) throw new Error('Instance not found');
  const extensionId = String(instance.extensionId ?? '');
  const manifest = catalog.manifestOf(extensionId);
  const parsed = parseExtensionId(extensionId);
  const hash = instanceId.lastIndexOf('#');
  if (!manifest || !parsed || hash < 0) throw new Error(`Extension not found: ${extensionId}`);
  const field = manifest.preferences.find((p) => p.key === fieldKey);
  if (!field || field.type !== 'file') throw new Error(`Data file field not found: ${fieldKey}`);
  const values = (instance.values as Record<string, unknown>) ?? {};
  return {
    instanceId,
    folder: { origin: parsed.origin, localId: parsed.localId, suffix: instanceId.slice(hash + 1) },
    permissions: manifest.permissions,
    value: values[fieldKey],
  };
}

function isDataFileField(instanceId: string, fieldKey: string): boolean {
  try {
    dataFileFieldOf(instanceId, fieldKey);
    return true;
  } catch {
    return false;
  }
}

/** The files of the instances' data-file fields and their downloads. */
export const dataFiles = new DataFileRegistry({
  invoke: (cmd, args) => invoke(cmd, args),
  listen: (event, handler) => listen(event, handler),
  localGet: (key) => localGet(key),
  localSet: (key, value) => localSet(key, value),
  fieldOf: dataFileFieldOf,
  setFieldValue: async (instanceId, fieldKey, path) => {
    await setInstanceConfig(instanceId, { [fieldKey]: path });
  },
  now: () => Date.now(),
  newTaskId: () => crypto.randomUUID(),
});

/** Rows of history per capability reference; none while the database is closed. */
async function historyRefs(): Promise<Array<{ refKey: string; rows: number }>> {
  const rows = await getDb().select<{ ref_key: string; rows: number }>(
    'SELECT capability_instance_ref_key AS ref_key, COUNT(*) AS rows FROM processing_results WHERE capability_instance_ref_key IS NOT NULL GROUP BY capability_instance_ref_key',
  );
  return rows.map((r) => ({ refKey: String(r.ref_key), rows: Number(r.rows) }));
}

/** The reference-integrity report over every owner of capability references. */
export const refIntegrity = new RefIntegrityRegistry({
  settingsGet: (key) => storeGet(key),
  liveInstanceIds: () => instanceGetAll().map((i) => i.instanceId),
  heldRefKeys: () => (isCapabilityInstanceStoreHealthy() ? capabilityInstanceGetAll().map((r) => r.capabilityInstanceRefKey) : null),
  historyRefs,
  resourceOwners: () => dataFiles.owners(),
  isDataFileField,
  now: () => Date.now(),
});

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

function routedProviders(): DefaultSetProvider[] {
  return capabilityInstanceIndex.all.map((e) => ({
    refKey: e.capabilityInstanceRefKey,
    capability: e.capability,
    status: !e.enabled ? 'unavailable' : e.configReady ? 'ready' : 'missing-config',
    input: e.input,
  }));
}

/** Writes each routed capability's default set with the installed providers it lacks (the start-up clean-up's step). */
export async function materializeCapabilityDefaultSets(): Promise<void> {
  const providers = routedProviders();
  for (const [capability, settingKey] of ROUTED_CAPABILITIES) {
    const { set, changed } = materializeDefaultSet(validateDefaultSet(storeGet(settingKey), capability), capability, providers);
    if (changed) await storeSet(settingKey, set);
  }
}

/** The providers of each routed capability and what its default set selects, without writing anything back. */
export function capabilityRoutingSnapshot() {
  const providers = routedProviders();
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
