// Worker entry of an extension sandbox: the core, served over the worker's own port.
import { runSandboxCore } from './core';
import type { HostToSandbox, SandboxToHost } from './protocol';

const scope = self as unknown as {
  postMessage(message: SandboxToHost): void;
  addEventListener(type: 'message', listener: (event: MessageEvent<HostToSandbox>) => void): void;
};

runSandboxCore({
  postMessage: (message) => scope.postMessage(message),
  onMessage: (listener) => scope.addEventListener('message', (event) => listener(event.data)),
});
