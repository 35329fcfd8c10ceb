// Ways to reach a sandbox core: a Worker per instance in the program, or a
// MessageChannel in the same thread (tests and the benchmark).
import type { QuickJSWASMModule } from 'quickjs-emscripten-core';
import runtimeWasmUrl from '@jitl/quickjs-wasmfile-release-sync/wasm?url';

import { runSandboxCore } from './core';
import type { HostToSandbox, SandboxEndpoint, SandboxToHost } from './protocol';

let compiledRuntime: Promise<WebAssembly.Module | null> | null = null;

/**
 * The sandbox runtime, fetched and compiled once per page and handed to every
 * worker: ten workers each fetching and compiling it at once took seconds.
 * Null when that fails; each worker then loads its own.
 */
export function compiledRuntimeModule(): Promise<WebAssembly.Module | null> {
  compiledRuntime ??= (async () => {
    const response = await fetch(runtimeWasmUrl);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return WebAssembly.compile(await response.arrayBuffer());
  })().catch((error: unknown) => {
    console.warn('[extension-sandbox] compiling the runtime once failed; each worker compiles its own:', error);
    return null;
  });
  return compiledRuntime;
}

export function workerEndpoint(): SandboxEndpoint {
  const worker = new Worker(new URL('./worker.ts', import.meta.url), { type: 'module', name: 'extension-sandbox' });
  // Messages wait, in order, for the compiled runtime that the init carries.
  let waiting: HostToSandbox[] | null = [];
  void compiledRuntimeModule().then((runtimeModule) => {
    for (const message of waiting ?? []) {
      worker.postMessage(runtimeModule && 'type' in message && message.type === 'init' ? { ...message, runtimeModule } : message);
    }
    waiting = null;
  });
  return {
    postMessage: (message) => (waiting ? waiting.push(message as HostToSandbox) : worker.postMessage(message)),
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
