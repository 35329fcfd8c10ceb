// @vitest-environment node
// Runs in a file of its own: the core keeps the first runtime it loads for the thread.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { describe, expect, it, vi } from 'vitest';

import { runSandboxCore } from './core';
import { DEFAULT_LIMITS, type HostToSandbox, type SandboxToHost } from './protocol';

describe('sandbox core on a runtime compiled by the page', () => {
  it('instantiates the handed module and serves calls', async () => {
    const wasm = await readFile(createRequire(import.meta.url).resolve('@jitl/quickjs-wasmfile-release-sync/wasm'));
    const runtimeModule = await WebAssembly.compile(wasm);
    const instantiate = vi.spyOn(WebAssembly, 'instantiate');
    const received: SandboxToHost[] = [];
    let deliver: (message: HostToSandbox) => void = () => {};
    runSandboxCore({ postMessage: (message) => received.push(message), onMessage: (listener) => (deliver = listener) });
    deliver({
      type: 'init',
      instanceId: 'extension:community/sample.translate#a1',
      secret: 'ab'.repeat(16),
      code: `velnor.on('capability.run', (p) => ({ type: 'text', value: p.input + '!' }));`,
      fileName: 'main.js',
      limits: DEFAULT_LIMITS,
      runtimeModule,
    });
    deliver({ type: 'call', callId: 1, method: 'capability.run', args: { input: 'hola' }, timeoutMs: 5000 });
    await expect.poll(() => received.find((m) => 'type' in m && m.type === 'call-result')).toEqual({ type: 'call-result', callId: 1, ok: true, value: { type: 'text', value: 'hola!' } });
    expect(instantiate).toHaveBeenCalledWith(runtimeModule, expect.anything());
    expect(received.filter((m) => 'type' in m && m.type !== 'log')[0]).toEqual({ type: 'ready' });
  });
});
