// What the AI benchmark drives, bundled for Node by ai.bench.mjs.
export { channelEndpoint } from '../src/extension-host/sandbox/endpoints';
export { ExtensionRuntime } from '../src/extension-host/runtime';
export { RpcDispatcher, registerHttpHandlers } from '../src/extension-host/sandbox/rpc';
export { parseManifest } from '../src/extension-host/manifest';
export { buildCapabilityRefKey } from '../src/shell/instances/refs';
export { loopbackHttpHandlers } from '../src/extension-host/builtins/testing/loopbackHttp';
export { startStub } from '../src/extension-host/builtins/testing/stubServer';
