// What the sandbox benchmark drives, bundled for Node by sandbox.bench.mjs.
export { channelEndpoint } from '../src/extension-host/sandbox/endpoints';
export { InstanceHost } from '../src/extension-host/sandbox/instanceHost';
export { RpcDispatcher } from '../src/extension-host/sandbox/rpc';
export { CapabilityInstanceIndex } from '../src/extension-host/capabilityIndex';
export { parseManifest } from '../src/extension-host/manifest';
export { buildCapabilityRefKey } from '../src/shell/instances/refs';
