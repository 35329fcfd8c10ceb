// The credential store (credentials.json): the secret fields of service
// instances and the secret preferences of capability instances. The values
// live in the desktop's credential store; the file keeps, under each
// credential key ("scope::field"), only a marker saying so. Main window only.
import { create } from 'zustand';

import {
  CredentialStoreError,
  isVaultUnreachable,
  vaultDelete,
  vaultGetMany,
  vaultList,
  vaultSet,
} from './credentialVault';
import { openStoreFile, recordStoreFailure, type KvMigration, type KvPair, type KvStore } from './kvLayer';
import { extensionIdOfInstance, parseCapabilityRefKey } from './refs';
import { callListeners, windowLabelOrNull } from './util';

export { CredentialStoreError } from './credentialVault';

export const CREDENTIAL_SCHEMA_VERSION = 1;
export const CREDENTIAL_MIGRATIONS: KvMigration[] = [];
export const CREDENTIAL_STORE_FILE = 'credentials.json';
/** What credentials.json holds in place of a value. */
export const CREDENTIAL_MARKER = Object.freeze({ __velnorCredentialRef: 1 });
const SEPARATOR = '::';
const NOT_INITIALIZED = 'Credential store is not initialized';
const LOG = '[credential-store]';

export function isCredentialMarker(value: unknown): boolean {
  return (
    !!value &&
    typeof value === 'object' &&
    !Array.isArray(value) &&
    (value as Record<string, unknown>).__velnorCredentialRef === 1
  );
}

// ---- what the settings page shows ----

export type CredentialStoreState = 'down' | 'starting' | 'ready' | 'failed';

export interface CredentialStoreStatus {
  state: CredentialStoreState;
  /** Why the store is not usable (the host's message when the credential store failed). */
  error: string | null;
}

/** Status of the credential store for the settings pages (zustand store). */
export const useCredentialStoreStatus = create<CredentialStoreStatus>(() => ({ state: 'down', error: null }));

/** The error that keeps the credential store out of service, or null. */
export function getCredentialStoreError(): string | null {
  return useCredentialStoreStatus.getState().error;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// ---- scopes and keys ----

export function instanceCredentialScope(instanceId: string): string {
  const extensionId = extensionIdOfInstance(instanceId);
  return extensionId ? `extension/${extensionId}/instances/${instanceId}/fields` : instanceId;
}

export const WORKFLOW_SCOPE_PREFIX = 'workflow/';

/** Where the secret step parameters of a workflow are kept. */
export function workflowCredentialScope(workflowId: string): string {
  return `${WORKFLOW_SCOPE_PREFIX}${encodeURIComponent(workflowId)}/params`;
}

export function capabilityCredentialScope(extensionId: string, capabilityRefKey: string): string {
  return `extension/${extensionId}/capability-instances/${encodeURIComponent(capabilityRefKey)}/preferences`;
}

function credentialKey(scope: string, field: string): string {
  return `${scope}${SEPARATOR}${field}`;
}

/** The scope of a credential key ("::" after its first character), or null. */
function scopeOf(key: string): string | null {
  const at = key.indexOf(SEPARATOR, 1);
  return at > 0 ? key.slice(0, at) : null;
}

/** The owning service instance of a capability-preferences scope, or null. */
function capabilityScopeOwner(scope: string): string | null {
  const match = /^extension\/.+\/capability-instances\/([^/]+)\/preferences$/.exec(scope);
  if (!match) return null;
  let refKey: string;
  try {
    refKey = decodeURIComponent(match[1]);
  } catch {
    return null;
  }
  const ref = parseCapabilityRefKey(refKey);
  return ref && ref.ownerType === 'service' ? ref.ownerId : null;
}

function instanceOfScope(scope: string): string | null {
  // Workflow step secrets belong to a workflow, not to a service instance.
  if (scope.startsWith(WORKFLOW_SCOPE_PREFIX)) return null;
  if (!scope.startsWith('extension/')) return scope;
  const fields = /^extension\/.+?\/instances\/(.+)\/fields$/.exec(scope);
  if (fields) return fields[1];
  return capabilityScopeOwner(scope);
}

function toText(value: unknown): string {
  if (value === undefined || value === null) return '';
  return typeof value === 'string' ? value : String(value);
}

// ---- state ----

interface State {
  store: KvStore | null;
  values: Map<string, string>;
  listeners: Set<() => void>;
  queue: Promise<unknown>;
}

const state: State = { store: null, values: new Map(), listeners: new Set(), queue: Promise.resolve() };

function notify(): void {
  callListeners(state.listeners, `${LOG} listener threw:`);
}

// Writes run one after another so a rollback never interleaves with another write.
function exclusive<T>(work: () => Promise<T>): Promise<T> {
  const run = state.queue.then(work);
  state.queue = run.catch(() => undefined);
  return run;
}

function requireStore(): KvStore {
  if (!state.store) throw new CredentialStoreError(NOT_INITIALIZED);
  return state.store;
}

// A rollback that failed leaves file and credential store out of step: stop
// serving rather than hand out values that may be wrong.
function putOutOfService(stepId: string, error: unknown): void {
  recordStoreFailure(CREDENTIAL_STORE_FILE, stepId, error);
  console.error(`${LOG} ${stepId} failed:`, error);
  state.store = null;
  state.values.clear();
  useCredentialStoreStatus.setState({ state: 'failed', error: messageOf(error) });
  notify();
}

async function rollback(stepId: string, undo: () => Promise<void>): Promise<void> {
  try {
    await undo();
  } catch (error) {
    putOutOfService(stepId, error);
  }
}

// ---- start ----

export async function initCredentialStore(): Promise<void> {
  state.store = null;
  state.values = new Map();
  useCredentialStoreStatus.setState({ state: 'starting', error: null });
  try {
    const label = windowLabelOrNull();
    if (label !== null && label !== 'main') {
      throw new CredentialStoreError('Credential store is only available in the main window');
    }
    const store = await openStoreFile(CREDENTIAL_STORE_FILE, CREDENTIAL_SCHEMA_VERSION, CREDENTIAL_MIGRATIONS);
    const values = await loadValues(store);
    await deleteOrphanSecrets(values);
    state.store = store;
    state.values = values;
    useCredentialStoreStatus.setState({ state: 'ready', error: null });
  } catch (error) {
    state.store = null;
    state.values = new Map();
    recordStoreFailure(CREDENTIAL_STORE_FILE, 'credentials_init', error);
    console.error('Credential store initialization failed:', error);
    useCredentialStoreStatus.setState({ state: 'failed', error: messageOf(error) });
  }
  notify();
}

// Every credential key of the file with its value from the credential store.
// Plain values (files from before the values moved out) move there now.
async function loadValues(store: KvStore): Promise<Map<string, string>> {
  const { entries } = await store.snapshot();
  const marked: string[] = [];
  const plain: KvPair[] = [];
  for (const [key, value] of entries) {
    if (scopeOf(key) === null) continue;
    if (isCredentialMarker(value)) marked.push(key);
    else if (typeof value === 'string') plain.push([key, value]);
    else console.warn(`${LOG} ignored credential key with a value that is neither text nor a marker: ${key}`);
  }
  const values = new Map<string, string>();
  const secrets = await vaultGetMany(marked);
  for (const key of marked) {
    const secret = secrets[key];
    if (typeof secret !== 'string') {
      // The desktop's store lost the entry (reset keyring): the field reads empty.
      console.warn(`${LOG} no value in the credential store for ${key}; it reads as empty`);
    }
    values.set(key, typeof secret === 'string' ? secret : '');
  }
  if (plain.length > 0) {
    for (const [key, value] of plain) await vaultSet(key, value as string);
    await store.setMany(plain.map(([key]) => [key, { ...CREDENTIAL_MARKER }] as KvPair));
    await store.flushNow();
    for (const [key, value] of plain) values.set(key, value as string);
  }
  return values;
}

// Entries whose key has left the file (the schema baseline wipe, a write that
// stopped halfway) are deleted so that no secret outlives its marker.
async function deleteOrphanSecrets(values: Map<string, string>): Promise<void> {
  for (const account of await vaultList()) {
    if (!values.has(account)) await vaultDelete(account);
  }
}

// ---- reads ----

export function credentialGetScoped(scope: string, field: string): string | null {
  return state.values.get(credentialKey(scope, field)) ?? null;
}

export function credentialGet(instanceId: string, field: string): string | null {
  return credentialGetScoped(instanceCredentialScope(instanceId), field);
}

export function credentialGetAllScoped(scope: string): Record<string, string> {
  const prefix = scope + SEPARATOR;
  const out: Record<string, string> = {};
  for (const [key, value] of state.values) {
    if (key.startsWith(prefix)) out[key.slice(prefix.length)] = value;
  }
  return out;
}

export function credentialGetAll(instanceId: string): Record<string, string> {
  return credentialGetAllScoped(instanceCredentialScope(instanceId));
}

/** The instance ids that own credentials. */
export function credentialGetAllInstanceIds(): Set<string> {
  const ids = new Set<string>();
  for (const key of state.values.keys()) {
    const scope = scopeOf(key);
    const id = scope === null ? null : instanceOfScope(scope);
    if (id) ids.add(id);
  }
  return ids;
}

export function subscribeCredentials(listener: () => void): () => void {
  state.listeners.add(listener);
  return () => {
    state.listeners.delete(listener);
  };
}

// ---- writes: all or nothing per call, file and credential store alike ----

interface Written {
  key: string;
  had: boolean;
  previous: string | undefined;
  /** Whether the desktop's store may hold the change; a call that never reached a keyring left it as it was. */
  vaultChanged: boolean;
}

// Runs one call on the desktop's store for `entry`; only a keyring that could
// not be reached at all proves that nothing changed there.
async function changeVault(entry: Written, call: () => Promise<void>): Promise<void> {
  entry.vaultChanged = true;
  try {
    await call();
  } catch (error) {
    if (isVaultUnreachable(error)) entry.vaultChanged = false;
    throw error;
  }
}

async function restore(store: KvStore, written: Written[]): Promise<void> {
  for (const w of [...written].reverse()) {
    if (w.had) {
      if (w.vaultChanged) {
        if (w.previous) await vaultSet(w.key, w.previous);
        else await vaultDelete(w.key);
      }
      await store.set(w.key, { ...CREDENTIAL_MARKER });
    } else {
      if (w.vaultChanged) await vaultDelete(w.key);
      await store.delete(w.key);
    }
  }
  await store.flushNow();
}

// An empty field needs no entry in the desktop's store: it drops one that
// held a value and otherwise leaves the store alone, so that a form without
// a secret saves even where no keyring can take one.
async function writeFields(pairs: Array<[string, unknown]>, rollbackStep: string): Promise<void> {
  const store = requireStore();
  const texts = pairs.map(([key, value]) => [key, toText(value)] as [string, string]);
  const written: Written[] = [];
  try {
    for (const [key, text] of texts) {
      const previous = state.values.get(key);
      const entry: Written = { key, had: state.values.has(key), previous, vaultChanged: false };
      written.push(entry);
      if (text !== '') await changeVault(entry, () => vaultSet(key, text));
      else if (previous) await changeVault(entry, () => vaultDelete(key));
    }
    await store.setMany(texts.map(([key]) => [key, { ...CREDENTIAL_MARKER }] as KvPair));
    await store.flushNow();
  } catch (error) {
    await rollback(rollbackStep, () => restore(store, written));
    throw error;
  }
  for (const [key, text] of texts) state.values.set(key, text);
  notify();
}

export function credentialSetScoped(scope: string, field: string, value: string): Promise<void> {
  return exclusive(() => writeFields([[credentialKey(scope, field), value]], 'credentials_set_rollback'));
}

export function credentialSet(instanceId: string, field: string, value: string): Promise<void> {
  return credentialSetScoped(instanceCredentialScope(instanceId), field, value);
}

/** Writes every field (an absent value as the empty text); nothing for an empty object. */
export function credentialSetAllScoped(scope: string, fields: Record<string, unknown>): Promise<void> {
  return exclusive(async () => {
    const pairs = Object.entries(fields).map(([field, value]) => [credentialKey(scope, field), value] as [string, unknown]);
    if (pairs.length === 0) return;
    await writeFields(pairs, 'credentials_set_all_rollback');
  });
}

export function credentialSetAll(instanceId: string, fields: Record<string, unknown>): Promise<void> {
  return credentialSetAllScoped(instanceCredentialScope(instanceId), fields);
}

async function removeKeys(keys: string[]): Promise<void> {
  const store = requireStore();
  if (keys.length === 0) return;
  const removed: Written[] = [];
  try {
    for (const key of keys) {
      const entry: Written = { key, had: true, previous: state.values.get(key), vaultChanged: false };
      removed.push(entry);
      await changeVault(entry, () => vaultDelete(key));
      await store.delete(key);
    }
    await store.flushNow();
  } catch (error) {
    await rollback('credentials_clear_rollback', () => restore(store, removed));
    throw error;
  }
  for (const key of keys) state.values.delete(key);
  notify();
}

export function credentialClearScoped(scope: string): Promise<void> {
  return exclusive(async () => {
    requireStore();
    const prefix = scope + SEPARATOR;
    await removeKeys([...state.values.keys()].filter((key) => key.startsWith(prefix)));
  });
}

/** Removes an instance's field credentials and the preferences of its capability instances. */
export function credentialClear(instanceId: string): Promise<void> {
  const extensionId = extensionIdOfInstance(instanceId);
  if (!extensionId) return credentialClearScoped(instanceId);
  return exclusive(async () => {
    requireStore();
    const fieldsPrefix = `extension/${extensionId}/instances/${instanceId}/`;
    const capabilityPrefix = `extension/${extensionId}/capability-instances/`;
    const keys = [...state.values.keys()].filter((key) => {
      if (key.startsWith(fieldsPrefix)) return true;
      if (!key.startsWith(capabilityPrefix)) return false;
      const scope = scopeOf(key);
      return scope !== null && capabilityScopeOwner(scope) === instanceId;
    });
    await removeKeys(keys);
  });
}

export function credentialFlushNow(): Promise<void> {
  return exclusive(() => requireStore().flushNow());
}
