// Instance, capability-instance and credential stores, and the start-up clean-up.
export * from './instanceStore';
export * from './capabilityInstanceStore';
export * from './credentialStore';
export * from './startupGc';
export {
  buildCapabilityRefKey,
  parseCapabilityRefKey,
  extensionIdOfInstance,
  capabilityUsageKey,
  isCapabilityInstanceId,
  buildWorkflowProviderRefKey,
  buildHostProviderRefKey,
  parseProviderRefId,
  WORKFLOW_PROVIDER_PREFIX,
  HOST_PROVIDER_PREFIX,
  PROVIDER_REF_PREFIXES,
  type CapabilityRef,
} from './refs';
export { setKvLayer, type KvLayer, type KvStore } from './kvLayer';
