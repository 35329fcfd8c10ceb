// What the Apertium benchmark drives, bundled for Node by apertium.bench.mjs.
export { channelEndpoint } from '../src/extension-host/sandbox/endpoints';
export { InstanceHost } from '../src/extension-host/sandbox/instanceHost';
export { RpcDispatcher, registerHttpHandlers } from '../src/extension-host/sandbox/rpc';
export { parseManifest } from '../src/extension-host/manifest';
export { loopbackHttpHandlers } from '../src/extension-host/builtins/testing/loopbackHttp';
export { startApy } from '../src/extension-host/builtins/testing/apertiumServer';
