// Ways to reach a sandbox core: a Worker per instance in the program, or a
// MessageChannel in the same thread (tests and the benchmark).
import type { QuickJSWASMModule } from 'quickjs-emscripten-core';

import { runSandboxCore } from './core';
import type { HostToSandbox, SandboxEndpoint, SandboxToHost } from './protocol';

export function workerEndpoint(): SandboxEndpoint {
  const worker = new Worker(new URL('./worker.ts', import.meta.url), { type: 'module', name: 'extension-sandbox' });
  return {
    postMessage: (message) => worker.postMessage(message),
    addEventListener: (type: 'message' | 'error', listener: (event: never) => void) =>
      worker.addEventListener(type, listener as EventListener),
    terminate: () => worker.terminate(),
  };
}

/** The same core over a MessageChannel; terminate closes both ends. */
export function channelEndpoint(loadModule?: () => Promise<QuickJSWASMModule>): SandboxEndpoint {
  const channel = new MessageChannel();
  const host = channel.port1;
  const sandbox = channel.port2;
  runSandboxCore(
    {
      postMessage: (message: SandboxToHost) => sandbox.postMessage(message),
      onMessage: (listener) => {
        sandbox.addEventListener('message', (event) => listener(event.data as HostToSandbox));
        sandbox.start();
      },
    },
    loadModule,
  );
  host.start();
  return {
    postMessage: (message) => host.postMessage(message),
    addEventListener: (type: 'message' | 'error', listener: (event: never) => void) =>
      host.addEventListener(type, listener as EventListener),
    terminate: () => {
      host.close();
      sandbox.close();
    },
  };
}
