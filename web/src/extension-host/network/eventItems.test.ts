// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';

import { buildCapabilityRefKey } from '../../shell/instances/refs';
import { sampleManifest } from '../__fixtures__/manifests';
import { loopbackHttpHandlers } from '../builtins/testing/loopbackHttp';
import { startStub, type StubServer } from '../builtins/testing/stubServer';
import { parseManifest } from '../manifest';
import { ExtensionRuntime } from '../runtime';
import { channelEndpoint } from '../sandbox/endpoints';
import { RpcDispatcher, registerHttpHandlers, type HttpHandlers, type RpcContext } from '../sandbox/rpc';
import type { BodyChunk } from './bodyChunks';
import { emitEventItems, EventItemGrower, eventItemsOptionsOf, type EventItemsOptions } from './eventItems';
import type { EventBatch } from './eventStream';

const OPTIONS = {
  bodyStreamId: 'b1',
  pick: { fields: { content: 'c', thinking: 'r', error: 'error', id: 'id' }, stop: '[DONE]' },
  item: { type: 'markdown', content: '' },
  grow: { content: 'content', thinking: 'thinking' },
  until: ['error'],
  streamId: 's1',
};
const batch = (fields: Record<string, unknown>, extra: Partial<EventBatch> = {}): EventBatch => ({ fields, events: 1, ...extra });

describe('event items grown by the host', () => {
  it('grows the item from each batch, times the reasoning and keeps the fields that grow nothing', () => {
    let now = 1000;
    const grower = new EventItemGrower(eventItemsOptionsOf(OPTIONS), () => now);
    expect(grower.add(batch({ thinking: 'Hm', id: 'a' }))).toBe(true);
    now = 1500;
    expect(grower.add(batch({ thinking: '.', content: 'Hi', id: 'b' }))).toBe(true);
    now = 1800;
    expect(grower.add(batch({ content: '!' }))).toBe(true);
    expect(grower.add(batch({ id: 'c' }, { stopped: true }))).toBe(false);
    expect(grower.item).toEqual({ type: 'markdown', content: 'Hi!', thinking: 'Hm.', thinkingStartedAt: 1000, thinkingDuration: 500 });
    // Sent on a stream, the item is not answered again.
    expect(grower.answer()).toEqual({ fields: { id: 'abc' }, events: 4, stopped: true });
    expect(new EventItemGrower(eventItemsOptionsOf({ ...OPTIONS, streamId: undefined })).answer()).toEqual({ item: OPTIONS.item, fields: {}, events: 0 });
  });

  it('ends at an ending field, the read that brought it growing the item up to it', () => {
    const grower = new EventItemGrower(eventItemsOptionsOf(OPTIONS));
    grower.add(batch({ content: 'Hel' }));
    expect(grower.ended()).toBe(false);
    grower.add(batch({ content: 'lo', error: { message: 'Rate limit' } }, { ended: true }));
    expect(grower.ended()).toBe(true);
    expect(grower.item).toMatchObject({ content: 'Hello' });
    expect(grower.answer()).toMatchObject({ fields: { error: { message: 'Rate limit' } } });
  });

  it.each([
    ['no options', null, 'needs its options'],
    ['an item without a type', { ...OPTIONS, item: { content: '' } }, 'needs an item with a type'],
    ['a field grown from one not picked', { ...OPTIONS, grow: { content: 'text' } }, '"content" grows from "text", which is not picked'],
    ['an item field that is not text', { ...OPTIONS, item: { type: 'markdown', content: 3 } }, 'item field "content" is not text'],
    ['a path that is not text', { ...OPTIONS, pick: { fields: { content: 3 } } }, 'must name text'],
    ['an ending field not picked', { ...OPTIONS, until: ['fault'] }, 'the stream ends on "fault", which is not picked'],
  ])('refuses %s', (_name, options, message) => {
    expect(() => eventItemsOptionsOf(options)).toThrow(message);
  });
});

/** Ports over a list of reads; `pending` for a read that waits for the network. */
function fakePorts(reads: Array<BodyChunk | 'pending'>, emitFails = false) {
  const emitted: unknown[] = [];
  const controller = new AbortController();
  let cancels = 0;
  let release: ((chunk: BodyChunk) => void) | null = null;
  return {
    emitted,
    controller,
    cancels: () => cancels,
    ports: {
      read: () => {
        const next = reads.shift();
        if (next === 'pending') return new Promise<BodyChunk>((resolve) => (release = resolve));
        return Promise.resolve(next ?? { done: true });
      },
      cancel: async () => {
        cancels++;
        // A cancelled body ends the read waiting on it.
        release?.({ done: true });
        return null;
      },
      emit: async (_streamId: string | number, item: Record<string, unknown>) => {
        if (emitFails) throw new Error('No open stream s1');
        emitted.push(item);
      },
      signal: controller.signal,
    },
  };
}

describe('emitting an event stream as items', () => {
  const options: EventItemsOptions = eventItemsOptionsOf(OPTIONS);

  it('sends the item after each read that grew it and lets the body end by itself', async () => {
    const fake = fakePorts([{ done: false, value: batch({ content: 'Hel' }) }, { done: false, value: batch({ id: 'x' }) }, { done: true, value: batch({ content: 'lo' }, { stopped: true }) }]);
    const answer = await emitEventItems(options, fake.ports);
    expect(fake.emitted).toEqual([{ type: 'markdown', content: 'Hel' }, { type: 'markdown', content: 'Hello' }]);
    expect(answer).toEqual({ fields: { id: 'x' }, events: 3, stopped: true });
    expect(fake.cancels()).toBe(0);
  });

  it('only answers the last item when no stream is named', async () => {
    const fake = fakePorts([{ done: true, value: batch({ content: 'Hi' }) }]);
    const answer = await emitEventItems({ ...options, streamId: undefined }, fake.ports);
    expect(fake.emitted).toEqual([]);
    expect(answer.item).toEqual({ type: 'markdown', content: 'Hi' });
  });

  it('cancels the rest of the body after an ending field', async () => {
    const fake = fakePorts([{ done: false, value: batch({ error: { message: 'x' } }) }, { done: false, value: batch({ content: 'late' }) }]);
    const answer = await emitEventItems(options, fake.ports);
    expect(answer.fields.error).toEqual({ message: 'x' });
    expect(fake.emitted).toEqual([]);
    expect(fake.cancels()).toBe(1);
  });

  it('fails with a refused item and cancels the body', async () => {
    const fake = fakePorts([{ done: false, value: batch({ content: 'a' }) }], true);
    await expect(emitEventItems(options, fake.ports)).rejects.toThrow('No open stream s1');
    expect(fake.cancels()).toBe(1);
  });

  it('stops a read waiting for the network when aborted', async () => {
    const fake = fakePorts([{ done: false, value: batch({ content: 'a' }) }, 'pending']);
    const running = emitEventItems(options, fake.ports);
    await expect.poll(() => fake.emitted.length).toBe(1);
    fake.controller.abort();
    await expect(running).rejects.toThrow('The operation was aborted.');
    expect(fake.cancels()).toBe(1);
  });
});

describe('event items through the sandbox', () => {
  let stub: StubServer | undefined;
  let runtime: ExtensionRuntime | undefined;
  afterEach(async () => {
    await runtime?.dispose();
    await stub?.close();
  });

  const GUEST = `
    const OPTIONS = { fields: { text: 't', failure: 'e' }, stop: '[DONE]', item: { type: 'text', text: '' }, grow: { text: 'text' }, until: ['failure'] };
    velnor.on('capability.stream', async (p) => {
      if (p.input.mode === 'response') {
        const response = await fetch(p.input.url);
        const answer = await velnor.eventItems(response, Object.assign({ streamId: p.streamId }, OPTIONS));
        const locked = await Promise.resolve().then(() => velnor.eventItems(response, OPTIONS)).then(() => 'read twice', (e) => e.message);
        return { type: 'answer', answer: answer, locked: locked };
      }
      // No stream named: the answer carries the item.
      const sent = await velnor.fetchEventItems(p.input.url, { method: 'POST', body: '{}' }, OPTIONS);
      return { type: 'answer', status: sent.response.status, answer: sent.events || null, failure: sent.events ? null : await sent.response.text() };
    });
  `;

  async function run(input: Record<string, unknown>, { code = GUEST, handlers = loopbackHttpHandlers() }: { code?: string; handlers?: HttpHandlers } = {}) {
    const parsed = parseManifest(sampleManifest());
    if (!parsed.ok) throw new Error(parsed.error);
    const dispatcher = new RpcDispatcher();
    registerHttpHandlers(dispatcher, handlers);
    runtime = new ExtensionRuntime({
      dispatcher,
      createEndpoint: () => channelEndpoint(),
      loadInstance: async () => ({ extensionId: 'extension:community/sample.translate', manifest: parsed.manifest, code }),
      secretValuesOf: () => [],
      emit: () => undefined,
    });
    const items: unknown[] = [];
    const refKey = buildCapabilityRefKey('service', 'extension:community/sample.translate#1', 'cap-01hzy7g6q3r4s5t6v7w8x9y0za');
    for await (const item of runtime.streamCapabilityInstance({ refKey, capabilityId: 'translate', input })) items.push(item);
    return items;
  }

  const events = (...texts: string[]) => texts.map((text) => `data: ${JSON.stringify({ t: text })}\n\n`);

  it('grows the item of a fetched response and answers the rest', async () => {
    stub = await startStub(() => ({ chunks: [...events('Hel', 'lo'), 'data: [DONE]\n\n'] }));
    const items = await run({ mode: 'response', url: stub.url });
    expect(items.at(-2)).toEqual({ type: 'text', text: 'Hello' });
    expect(items.at(-1)).toEqual({
      type: 'answer',
      answer: { fields: {}, events: 3, stopped: true },
      locked: 'ReadableStream is locked',
    });
  });

  it('reads a success as it arrives, up to an ending field, and leaves a failure to read', async () => {
    stub = await startStub((request) =>
      request.url === '/fails' ? { status: 429, body: 'slow down' } : { chunks: [...events('a', 'b'), 'data: {"e":"quota"}\n\n', ...events('c')] },
    );
    const items = await run({ mode: 'fetch', url: stub.url });
    expect(items.at(-1)).toMatchObject({ status: 200, answer: { item: { text: 'ab' }, fields: { failure: 'quota' } }, failure: null });
    expect(await run({ mode: 'fetch', url: `${stub.url}/fails` })).toEqual([{ type: 'answer', status: 429, answer: null, failure: 'slow down' }]);
  });

  it('sends no request when the options are wrong', async () => {
    let sent = 0;
    const handlers = loopbackHttpHandlers();
    const counting = { ...handlers, request: (params: unknown, context: RpcContext) => (sent++, handlers.request(params, context)) };
    stub = await startStub(() => ({ chunks: events('a') }));
    const code = GUEST.replace("grow: { text: 'text' }", "grow: { text: 'missing' }");
    await expect(run({ mode: 'fetch', url: stub.url }, { code, handlers: counting })).rejects.toThrow('"text" grows from "missing", which is not picked');
    expect(sent).toBe(0);
  });
});
