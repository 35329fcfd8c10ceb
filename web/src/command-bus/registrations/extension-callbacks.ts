// The ten preference and entry-field callbacks of extension capabilities:
// one procedure that runs a callback in the instance's sandbox, with the
// answers of "options" cached by a key over everything that shapes them.
import { buildCapabilityRefKey, parseCapabilityRefKey } from '../../shell/instances/refs';
import type { CommandGroup } from '../types';
import { asObject } from './helpers';
import { callService } from './services';

type Owner = 'capability' | 'entry';
type Method = 'options' | 'when' | 'disabled' | 'validate' | 'preview';

const CACHE_LIMIT = 200;
const CALLBACK_TIMEOUT_MS = 10_000;
const optionsCache = new Map<string, unknown>();

export function clearCallbackCacheForTests(): void {
  optionsCache.clear();
}

/** Sorted-key serialisation: equal values give equal texts whatever their key order. */
export function canonicalize(value: unknown): string {
  if (value === undefined) return 'undefined';
  if (Array.isArray(value)) return `[${value.map(canonicalize).join(',')}]`;
  if (typeof value === 'object' && value !== null) {
    const entries = Object.entries(value as Record<string, unknown>).sort(([a], [b]) => a.localeCompare(b));
    return `{${entries.map(([key, item]) => `${JSON.stringify(key)}:${canonicalize(item)}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

/** 32-bit FNV-1a over the UTF-16 code units of the canonical text, 8 hex digits. */
export function hashValue(value: unknown): string {
  const text = canonicalize(value);
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

async function runCallback(id: string, owner: Owner, method: Method, args: unknown): Promise<unknown> {
  const input = asObject(args);
  const instanceId = String(input.instanceId ?? '');
  const host = (await callService(id, 'extensionRuntime', 'getInstanceHost', instanceId)) as {
    call(method: string, args: unknown, timeoutMs: number): Promise<unknown>;
  } | null;
  if (!host) throw new Error(`Instance ${instanceId} is not active`);

  const parsed = parseCapabilityRefKey(input.refKey);
  const capabilityInstanceId =
    typeof input.capabilityInstanceId === 'string' ? input.capabilityInstanceId : (parsed?.capabilityInstanceId ?? undefined);
  if (owner === 'entry' && !capabilityInstanceId) throw new Error('capabilityInstanceId or refKey is required');
  const refKey =
    typeof input.refKey === 'string'
      ? input.refKey
      : capabilityInstanceId
        ? buildCapabilityRefKey('service', instanceId, capabilityInstanceId)
        : undefined;

  let config = input.config;
  if (config === undefined) {
    config = await callService(id, 'extensionStore', 'fullInstanceConfig', instanceId);
    if (config === undefined || config === null) throw new Error(`Instance ${instanceId} not found — cannot build config`);
  }
  // Without values of the caller's, a callback sees what the capability instance has saved (over its template's).
  const capabilityValues =
    input.capabilityValues ??
    (owner === 'capability' ? input.draftValues : undefined) ??
    (refKey ? await callService(id, 'extensionStore', 'capabilityInstanceConfig', refKey) : undefined) ??
    {};
  const entryValues = input.entryValues ?? (owner === 'entry' ? input.draftValues : undefined) ?? {};
  const callbackValues =
    owner === 'capability' ? capabilityValues : { ...(capabilityValues as object), ...(entryValues as object) };

  const key = canonicalize({
    owner,
    method,
    instanceId,
    capabilityId: input.capabilityId,
    presetId: input.presetId,
    fieldKey: input.fieldKey,
    configHash: hashValue(config),
    capabilityValuesHash: hashValue(capabilityValues),
    entryValuesHash: hashValue(entryValues),
    valueHash: method === 'options' ? undefined : hashValue(input.value),
  });
  if (method === 'options' && optionsCache.has(key)) return optionsCache.get(key);

  const answer = await host.call(
    `${owner === 'capability' ? 'capabilityPreference' : 'entryField'}.${method}`,
    {
      capabilityId: input.capabilityId,
      fieldKey: input.fieldKey,
      capabilityInstanceId,
      presetId: input.presetId,
      refKey,
      capabilityValues,
      entryValues,
      draftValues: owner === 'capability' ? capabilityValues : entryValues,
      callbackValues,
      value: input.value,
      config,
    },
    CALLBACK_TIMEOUT_MS,
  );
  if (method === 'options') {
    if (optionsCache.size >= CACHE_LIMIT) optionsCache.delete(optionsCache.keys().next().value as string);
    optionsCache.set(key, answer);
  }
  return answer;
}

const COMMANDS: Array<[string, Owner, Method]> = [
  ['resolveCapabilityPreferenceOptions', 'capability', 'options'],
  ['resolveCapabilityPreferenceWhen', 'capability', 'when'],
  ['resolveCapabilityPreferenceDisabled', 'capability', 'disabled'],
  ['validateCapabilityPreference', 'capability', 'validate'],
  ['previewCapabilityPreference', 'capability', 'preview'],
  ['resolveEntryFieldOptions', 'entry', 'options'],
  ['resolveEntryFieldWhen', 'entry', 'when'],
  ['resolveEntryFieldDisabled', 'entry', 'disabled'],
  ['validateEntryField', 'entry', 'validate'],
  ['previewEntryField', 'entry', 'preview'],
];

export function extensionCallbackCommands(): CommandGroup {
  const group: CommandGroup = {};
  for (const [name, owner, method] of COMMANDS) {
    group[name] = {
      scope: 'main',
      meta: { allowedCrossWindowSenders: ['capsule', 'translation', 'ocr'] },
      handler: (args) => runCallback(`extensionRuntime.${name}`, owner, method, args),
    };
  }
  return group;
}
