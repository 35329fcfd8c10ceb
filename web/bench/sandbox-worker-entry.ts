// A sandbox core in a Node worker thread, as the program runs one in a Worker;
// bundled for Node by the benchmarks that ask for it.
import { parentPort } from 'node:worker_threads';

import { runSandboxCore } from '../src/extension-host/sandbox/core';
import type { HostToSandbox, SandboxToHost } from '../src/extension-host/sandbox/protocol';

const port = parentPort!;
runSandboxCore({
  postMessage: (message: SandboxToHost) => port.postMessage(message),
  onMessage: (listener) => port.on('message', (message: HostToSandbox) => listener(message)),
});
