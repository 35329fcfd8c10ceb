// The web UI's extension host: manifests, the sandbox and its runtime, the
// capability index, configuration hashes, conditions, installs and updates.
export * from './manifest';
export * from './catalog';
export * from './capabilityIndex';
export * from './configHash';
export * from './conditions';
export * from './results';
export * from './errors';
export * from './installs';
export * from './updates';
export * from './firstRun';
export * from './bus-services';
export * from './providers';
export * from './usage';
export * from './defaultSets';
export * from './service';
export * from './dataFiles';
export * from './refIntegrity';
export { ExtensionRuntime, IDLE_EVICTION_MS, MAX_LIVE_INSTANCES, type CapabilityRunRequest } from './runtime';
export { registerHttpHandlers, RpcDispatcher, RPC_AUTH_FAILED, type HttpHandlers, type RpcContext, type RpcMethod } from './sandbox/rpc';
export { setAudioPlayer, purgeExpiredExtensionStorage, type AudioPlayer } from './sandbox/methods';
export { InstanceHost, type InstanceState } from './sandbox/instanceHost';
