// Names that tie instances, capability instances and credentials together:
// the extension id of an instance id, capability reference keys, capability
// instance ids and the keys of usage-limit records.

export const CAPABILITY_REF_PREFIX = 'capability-ref:v1:';
export const WORKFLOW_PROVIDER_PREFIX = 'workflow-provider:v1:';
export const HOST_PROVIDER_PREFIX = 'host-provider:v1:';
/** The prefixes of every version of the three kinds of provider reference. */
export const PROVIDER_REF_PREFIXES = ['capability-ref:v', 'workflow-provider:v', 'host-provider:v'] as const;
export const CAPABILITY_USAGE_PREFIX = 'capability-ref-usage:v1:';
export type CapabilityOwnerType = 'service' | 'workflow' | 'host';
const OWNER_TYPES: readonly string[] = ['service', 'workflow', 'host'];

/** "cap-" and a lower-case ULID (Crockford base 32: no i, l, o or u). */
const CAPABILITY_INSTANCE_ID = /^cap-[0-9a-hjkmnp-tv-z]{26}$/;

export interface CapabilityRef {
  ownerType: CapabilityOwnerType;
  ownerId: string;
  capabilityInstanceId: string;
}

export function isCapabilityInstanceId(value: unknown): value is string {
  return typeof value === 'string' && CAPABILITY_INSTANCE_ID.test(value);
}

export function buildCapabilityRefKey(ownerType: string, ownerId: string, capabilityInstanceId: string): string {
  if (!OWNER_TYPES.includes(ownerType)) throw new Error(`Invalid capability ownerType: ${ownerType}`);
  if (typeof ownerId !== 'string' || ownerId === '') throw new Error('Invalid capability ownerId');
  if (!isCapabilityInstanceId(capabilityInstanceId)) {
    throw new Error(`Invalid capabilityInstanceId: ${capabilityInstanceId}`);
  }
  return `${CAPABILITY_REF_PREFIX}${ownerType}:${encodeURIComponent(ownerId)}:${capabilityInstanceId}`;
}

/** The parts of a reference key, or null when the text is not one. */
export function parseCapabilityRefKey(key: unknown): CapabilityRef | null {
  if (typeof key !== 'string' || !key.startsWith(CAPABILITY_REF_PREFIX)) return null;
  const parts = key.slice(CAPABILITY_REF_PREFIX.length).split(':');
  if (parts.length !== 3) return null;
  const [ownerType, encodedOwner, capabilityInstanceId] = parts;
  if (!OWNER_TYPES.includes(ownerType) || !isCapabilityInstanceId(capabilityInstanceId)) return null;
  let ownerId: string;
  try {
    ownerId = decodeURIComponent(encodedOwner);
  } catch {
    return null;
  }
  if (ownerId === '') return null;
  return { ownerType: ownerType as CapabilityOwnerType, ownerId, capabilityInstanceId };
}

/** The extension id of an instance id: the part before its last "#"; null when there is none. */
export function extensionIdOfInstance(instanceId: string): string | null {
  const hash = instanceId.lastIndexOf('#');
  if (hash <= 0) return null;
  return instanceId.slice(0, hash);
}

export function capabilityUsageKey(refKey: string, ruleId: string): string {
  return `${CAPABILITY_USAGE_PREFIX}${encodeURIComponent(refKey)}:${ruleId}`;
}

export function buildWorkflowProviderRefKey(workflowId: string): string {
  if (!workflowId) throw new Error('Invalid workflow id');
  return `${WORKFLOW_PROVIDER_PREFIX}${encodeURIComponent(workflowId)}`;
}

export function buildHostProviderRefKey(hostProviderId: string): string {
  if (!hostProviderId) throw new Error('Invalid host provider id');
  return `${HOST_PROVIDER_PREFIX}${encodeURIComponent(hostProviderId)}`;
}

/** The id after a one-level provider prefix, decoded; null for other keys. */
export function parseProviderRefId(key: unknown, prefix: string): string | null {
  if (typeof key !== 'string' || !key.startsWith(prefix)) return null;
  try {
    const id = decodeURIComponent(key.slice(prefix.length));
    return id === '' ? null : id;
  } catch {
    return null;
  }
}
