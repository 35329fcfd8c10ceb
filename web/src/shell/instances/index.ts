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
  type CapabilityRef,
} from './refs';
export { setKvLayer, type KvLayer, type KvStore } from './kvLayer';
