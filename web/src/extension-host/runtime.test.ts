// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';

import { buildCapabilityRefKey } from '../shell/instances/refs';
import { sampleManifest } from './__fixtures__/manifests';
import { parseManifest } from './manifest';
import { ExtensionRuntime } from './runtime';
import { newQuickJSWASMModuleFromVariant } from 'quickjs-emscripten-core';
import releaseSyncVariant from '@jitl/quickjs-wasmfile-release-sync';

import { channelEndpoint } from './sandbox/endpoints';
import type { SandboxEndpoint } from './sandbox/protocol';
import { RpcDispatcher } from './sandbox/rpc';

const GUEST = `
  velnor.on('capability.run', (p) => {
    if (p.input === 'leak') throw new Error('upstream said: bad key ' + p.config.apiKey);
    return { type: 'text', value: p.input + '|' + (p.capabilityConfig.formality || '') + '|' + p.context.targetLang };
  });
  velnor.on('capability.stream', async (p) => {
    for (const word of p.input.split(' ')) await velnor.rpc('capability.emit', { streamId: p.streamId, data: word });
    return null;
  });
  velnor.on('wait', () => new Promise(() => {}));
`;

const runtimes: ExtensionRuntime[] = [];
afterEach(async () => {
  await Promise.all(runtimes.splice(0).map((r) => r.dispose()));
});

function makeRuntime(options: { maxLive?: number; now?: () => number; code?: string; createEndpoint?: () => SandboxEndpoint } = {}) {
  const parsed = parseManifest(sampleManifest());
  if (!parsed.ok) throw new Error(parsed.error);
  const emit = vi.fn();
  const runtime = new ExtensionRuntime({
    dispatcher: new RpcDispatcher(),
    createEndpoint: options.createEndpoint ?? (() => channelEndpoint()),
    loadInstance: async () => ({ extensionId: 'extension:community/sample.translate', manifest: parsed.manifest, code: options.code ?? GUEST }),
    secretValuesOf: () => ['sk-live-123'],
    emit,
    maxLive: options.maxLive,
    now: options.now,
  });
  runtimes.push(runtime);
  return { runtime, emit };
}

const CAP_ID = 'cap-01hzy7g6q3r4s5t6v7w8x9y0za';
const instance = (n: number) => `extension:community/sample.translate#${n}`;
const refOf = (n: number) => buildCapabilityRefKey('service', instance(n), CAP_ID);

describe('extension runtime', () => {
  it('runs a capability with the instance config, its values and the context', async () => {
    const { runtime, emit } = makeRuntime();
    (await runtime.hostFor(instance(1))).updateConfig({ apiKey: 'sk-live-123' });
    const result = await runtime.runCapabilityInstance({
      refKey: refOf(1),
      capabilityId: 'translate',
      input: 'hi',
      capabilityInstance: { values: { formality: 'formal' } },
      context: { targetLang: 'es' },
    });
    expect(result).toEqual({ type: 'text', value: 'hi|formal|es' });
    await vi.waitFor(() => expect(emit).toHaveBeenCalledWith('extension:instance-ready', { instanceId: instance(1) }));
  });

  it('masks the instance secrets in errors that leave the sandbox', async () => {
    const { runtime } = makeRuntime();
    (await runtime.hostFor(instance(1))).updateConfig({ apiKey: 'sk-live-123' });
    await expect(runtime.runCapabilityInstance({ refKey: refOf(1), capabilityId: 'translate', input: 'leak' })).rejects.toThrow(
      'upstream said: bad key [redacted]',
    );
  });

  it('emits an instance error without secrets when the code fails to load', async () => {
    const { runtime, emit } = makeRuntime({ code: `throw new Error('cannot use sk-live-123')` });
    await expect(runtime.call(instance(1), 'x', {})).rejects.toThrow('cannot use [redacted]');
    await vi.waitFor(() =>
      expect(emit).toHaveBeenCalledWith('extension:instance-error', { instanceId: instance(1), error: { message: 'cannot use [redacted]', name: 'ExtensionError' } }),
    );
  });

  it('streams the chunks a guest emits', async () => {
    const { runtime } = makeRuntime();
    const chunks: unknown[] = [];
    for await (const chunk of runtime.streamCapabilityInstance({ refKey: refOf(1), capabilityId: 'translate', input: 'a b c' })) chunks.push(chunk);
    expect(chunks).toEqual(['a', 'b', 'c']);
  });

  it('hands out each item whole, however the guest grows, changes or reuses it', async () => {
    // Items past a few hundred characters that only grew cross as what they added.
    const code = `
      velnor.on('capability.stream', async (p) => {
        const sent = [];
        const emit = async (data, streamId = p.streamId) => {
          await velnor.rpc('capability.emit', { streamId, data });
          sent.push(JSON.parse(JSON.stringify(data)));
        };
        const item = { type: 'markdown', content: 'a'.repeat(300) };
        await emit(item);
        item.content += 'b';
        await emit(item);
        await emit({ type: 'markdown', content: item.content + 'c', thinking: 't'.repeat(400) });
        await emit({ type: 'markdown', content: item.content + 'cd', thinking: 't'.repeat(401) });
        await emit({ type: 'markdown', content: 'other ' + 'x'.repeat(300), thinking: 't'.repeat(401) });
        await emit('plain text');
        await emit({ type: 'markdown', content: 'x'.repeat(300) });
        await emit({ type: 'markdown', content: 'x'.repeat(300) + 'y', extra: [1, { n: null }] });
        await emit({ type: 'markdown', content: 'x'.repeat(300) + 'yz', extra: [1, { n: null }] });
        // An item may end halfway through a character that the next one completes.
        const emoji = '\u{1F600}';
        await emit({ type: 'markdown', content: 'x'.repeat(300) + 'yz' + emoji[0], extra: [1, { n: null }] });
        await emit({ type: 'markdown', content: 'x'.repeat(300) + 'yz' + emoji + 'é', extra: [1, { n: null }] });
        const refused = await emit({ content: 'x' }, 'no-such-stream').then(() => 'sent', (e) => e.message);
        const forged = await velnor.rpc('capability.emit', { streamId: p.streamId, data: { type: 'markdown', content: 'q' }, appended: { content: 7 } }).then(
          () => 'sent',
          (e) => e.message,
        );
        await emit({ type: 'markdown', content: 'x'.repeat(300) + 'yz' + emoji + 'é!', extra: [1, { n: null }] });
        return { type: 'done', sent, refused, forged };
      });
    `;
    const { runtime } = makeRuntime({ code });
    const chunks: unknown[] = [];
    for await (const chunk of runtime.streamCapabilityInstance({ refKey: refOf(1), capabilityId: 'translate', input: 'x' })) chunks.push(chunk);
    const done = chunks.pop() as { sent: unknown[]; refused: string; forged: string };
    expect(chunks).toEqual(done.sent);
    expect(done.sent).toHaveLength(12);
    expect((chunks[10] as { content: string }).content).toBe(`${'x'.repeat(300)}yz\u{1F600}é`);
    expect(done.refused).toBe('No open stream no-such-stream');
    expect(done.forged).toBe('Stream s1 item does not follow the one before');
  });

  it('cancels a running invocation by reference key', async () => {
    const { runtime } = makeRuntime({ code: `velnor.on('capability.run', () => new Promise(() => {}));` });
    const running = runtime.runCapabilityInstance({ refKey: refOf(1), capabilityId: 'translate', input: 'x' });
    await vi.waitFor(() => expect(runtime.getInstanceStatus(instance(1)).pendingCalls).toBe(1));
    runtime.cancelCapabilityInvocation(refOf(1));
    await expect(running).rejects.toThrow('The operation was aborted.');
  });

  it('evicts idle instances and restarts them on the next call', async () => {
    let now = 1_000_000;
    const { runtime } = makeRuntime({ now: () => now });
    await runtime.runCapabilityInstance({ refKey: refOf(1), capabilityId: 'translate', input: 'a' });
    const host = runtime.getInstanceHost(instance(1))!;
    host.lastUsedAt = now;
    now += 5 * 60_000 - 1;
    await runtime.evictIdle();
    expect(runtime.getInstanceStatus(instance(1)).state).toBe('active');
    now += 1;
    await runtime.evictIdle();
    expect(runtime.getInstanceStatus(instance(1)).state).toBe('evicted');
    await expect(runtime.runCapabilityInstance({ refKey: refOf(1), capabilityId: 'translate', input: 'b' })).resolves.toMatchObject({ value: 'b||undefined' });
    expect(runtime.getInstanceStatus(instance(1)).state).toBe('active');
  });

  it('keeps at most the live limit running, stopping the least recently used', async () => {
    const { runtime } = makeRuntime({ maxLive: 2 });
    for (const n of [1, 2, 3]) {
      await runtime.runCapabilityInstance({ refKey: refOf(n), capabilityId: 'translate', input: String(n) });
      await runtime.enforceLiveLimit(instance(n));
    }
    expect([1, 2, 3].map((n) => runtime.getInstanceStatus(instance(n)).state)).toEqual(['evicted', 'active', 'active']);
  });

  it('never stops an instance that is still starting to make room', async () => {
    // Each sandbox loads its runtime only when the test lets it.
    const gates: Array<() => void> = [];
    const gated = () => new Promise<Awaited<ReturnType<typeof newQuickJSWASMModuleFromVariant>>>((resolve) => gates.push(() => resolve(newQuickJSWASMModuleFromVariant(releaseSyncVariant))));
    const { runtime, emit } = makeRuntime({ maxLive: 1, createEndpoint: () => channelEndpoint(gated) });
    const runs = [1, 2].map((n) => runtime.runCapabilityInstance({ refKey: refOf(n), capabilityId: 'translate', input: String(n) }));
    await vi.waitFor(() => expect(gates).toHaveLength(2));
    gates[0]();
    await vi.waitFor(() => expect(emit).toHaveBeenCalledWith('extension:instance-ready', { instanceId: instance(1) }));
    expect(runtime.getInstanceStatus(instance(2)).state).toBe('starting');
    gates[1]();
    await expect(Promise.all(runs)).resolves.toEqual([{ type: 'text', value: '1||undefined' }, { type: 'text', value: '2||undefined' }]);
    await vi.waitFor(() => expect([1, 2].map((n) => runtime.getInstanceStatus(instance(n)).state)).toEqual(['evicted', 'active']));
  });

  it('reports the memory of running sandboxes and lists their extensions', async () => {
    const { runtime } = makeRuntime();
    await runtime.runCapabilityInstance({ refKey: refOf(1), capabilityId: 'translate', input: 'a' });
    const usage = await runtime.getAllMemoryUsage();
    expect(usage[instance(1)]).toBeGreaterThan(0);
    expect(runtime.listExtensions()).toEqual([{ extensionId: 'extension:community/sample.translate', instanceIds: [instance(1)] }]);
  });
});
