// The configuration hash of a capability instance: which stored values change
// its results. Cached results are keyed by it, so two configurations that
// give the same results must hash alike and secrets must never enter.
import { stableJson } from '../shell/instances/util';
import type { CapabilityManifest, ExtensionManifest, PreferenceField } from './manifest';

export interface HashInstance {
  instanceId: string;
  extensionId: string;
  values?: Record<string, unknown>;
}

export interface HashTarget {
  capabilityInstanceRefKey?: string;
  capabilityId?: string;
  templateId?: string;
  kind?: string;
}

export type FieldState = 'set' | 'default' | 'missing';

export interface ConfigHashResult {
  configHash: string;
  cacheIdentityFields: string[];
  cacheIdentityFieldStates: Record<string, FieldState>;
}

export const BOTH_IDS_REQUIRED = 'Capability config hash requires both capabilityId and templateId';

async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

function materialise(field: PreferenceField, stored: Record<string, unknown>, fallback?: Record<string, unknown>): { value: unknown; state: FieldState } {
  if (stored[field.key] !== undefined && stored[field.key] !== null && stored[field.key] !== '') return { value: stored[field.key], state: 'set' };
  if (fallback && fallback[field.key] !== undefined) return { value: fallback[field.key], state: 'default' };
  if (field.default !== undefined) return { value: field.default, state: 'default' };
  return { value: null, state: 'missing' };
}

function sorted(entries: Array<[string, unknown]>): Record<string, unknown> {
  return Object.fromEntries(entries.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}

/**
 * The hash of the result-affecting instance values and the capability's own
 * values: the first 16 hex digits of the SHA-256 of their JSON with keys
 * sorted at every level; empty when there is nothing to hash.
 */
export async function resolveInstanceConfigHash(
  instance: HashInstance,
  capabilityValues: Record<string, unknown> | null | undefined,
  target: HashTarget,
  manifest: ExtensionManifest | null,
): Promise<ConfigHashResult> {
  const hasCapability = typeof target.capabilityId === 'string' && target.capabilityId !== '';
  const hasTemplate = typeof target.templateId === 'string' && target.templateId !== '';
  if (hasCapability !== hasTemplate) throw new Error(BOTH_IDS_REQUIRED);

  const states: Record<string, FieldState> = {};
  const instanceValues = instance.values ?? {};
  const instanceEntries: Array<[string, unknown]> = [];
  for (const field of manifest?.preferences ?? []) {
    if (!field.affectsResult || field.secret) continue;
    const { value, state } = materialise(field, instanceValues);
    instanceEntries.push([field.key, value]);
    states[`instance.${field.key}`] = state;
  }

  const given = capabilityValues ?? {};
  const capability: CapabilityManifest | undefined = hasCapability
    ? manifest?.capabilities.find((c) => c.id === target.capabilityId)
    : undefined;
  if (hasCapability && !capability && Object.keys(given).length > 0) {
    throw new Error(`Capability metadata not found for config hash: ${target.capabilityId}`);
  }
  const capabilityEntries: Array<[string, unknown]> = [];
  if (capability) {
    const template = capability.templates.find((t) => t.id === target.templateId)?.values;
    for (const field of capability.preferences) {
      if (field.secret) continue;
      const { value, state } = materialise(field, given, template);
      capabilityEntries.push([field.key, value]);
      states[`capabilityInstance.${field.key}`] = state;
    }
  }

  const fields = Object.keys(states).sort();
  if (instanceEntries.length === 0 && capabilityEntries.length === 0) {
    return { configHash: '', cacheIdentityFields: fields, cacheIdentityFieldStates: states };
  }
  const text = stableJson({ instance: sorted(instanceEntries), capabilityInstance: sorted(capabilityEntries) });
  const configHash = (await sha256Hex(text)).slice(0, 16);
  return { configHash, cacheIdentityFields: fields, cacheIdentityFieldStates: states };
}
