// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';

import { startBuiltin, type BuiltinUnderTest } from './testing/builtinRuntime';
import { startStub, type StubReply, type StubServer } from './testing/stubServer';

const KEY = 'sk-test-7f3a9c2e41';

function sse(deltas: Array<Record<string, string>>): StubReply {
  const events = deltas.map((delta) => `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`);
  return { headers: { 'content-type': 'text/event-stream' }, chunks: [...events, 'data: [DONE]\n\n'] };
}

let stub: StubServer | undefined;
let ext: BuiltinUnderTest | undefined;
afterEach(async () => {
  await ext?.runtime.dispose();
  await stub?.close();
  vi.restoreAllMocks();
});

async function stream(values: Record<string, unknown>, capabilityValues: Record<string, unknown> = {}, secrets: string[] = []) {
  ext = startBuiltin('ai');
  await ext.configure(values, secrets);
  const items: unknown[] = [];
  for await (const item of ext.runtime.streamCapabilityInstance({
    refKey: ext.refKey,
    capabilityId: 'translate',
    capabilityKind: 'translation',
    inputType: 'text',
    input: { type: 'text', text: 'Hola', translation: { text: 'Hola', sourceLang: 'es', targetLang: 'en' } },
    capabilityInstance: { values: capabilityValues },
    context: { timeoutMs: 30_000 },
  })) {
    items.push(item);
  }
  return items;
}

describe('ai against an OpenAI-compatible stub', () => {
  it('grows one markdown item from the deltas and sends no Authorization without a key', async () => {
    stub = await startStub(() => sse([{ content: 'Hel' }, { content: 'lo' }]));
    const items = (await stream({ baseUrl: `${stub.url}/v1/`, model: 'tiny' })) as Array<{ type: string; content: string }>;
    // Deltas read together leave one item; each item holds the whole answer so far.
    expect(items.at(-1)).toEqual({ type: 'markdown', content: 'Hello' });
    for (const item of items) expect(['Hel', 'Hello']).toContain(item.content);
    const [request] = stub.requests;
    expect(request.method).toBe('POST');
    expect(request.url).toBe('/v1/chat/completions');
    expect(request.headers.authorization).toBeUndefined();
    const body = JSON.parse(request.body);
    expect(body).toMatchObject({ model: 'tiny', stream: true });
    expect(body.messages.at(-1)).toEqual({ role: 'user', content: 'Hola' });
  });

  it('keeps reasoning apart from the answer and sends the key as a bearer token', async () => {
    stub = await startStub(() => sse([{ reasoning_content: 'Spanish greeting.' }, { content: '**Hi**' }]));
    const items = (await stream({ baseUrl: stub.url, model: 'm', apiKey: KEY }, {}, [KEY])) as Array<Record<string, unknown>>;
    expect(items.at(-1)).toMatchObject({ type: 'markdown', content: '**Hi**', thinking: 'Spanish greeting.' });
    expect(items.at(-1)!.thinkingDuration).toEqual(expect.any(Number));
    expect(stub.requests[0].headers.authorization).toBe(`Bearer ${KEY}`);
    expect(stub.requests[0].url).not.toContain(KEY);
  });

  it('keeps a character whole when a chunk ends inside it', async () => {
    const event = Buffer.from(`data: ${JSON.stringify({ choices: [{ delta: { content: 'café' } }] })}\n\n`);
    const cut = event.indexOf(0xa9); // the second byte of "é"
    stub = await startStub(() => ({ chunks: [event.subarray(0, cut), event.subarray(cut), 'data: [DONE]\n\n'] }));
    expect(await stream({ baseUrl: stub.url, model: 'm' })).toEqual([{ type: 'markdown', content: 'café' }]);
  });

  it('fills the text tool prompt with the text', async () => {
    stub = await startStub(() => sse([{ content: 'ok' }]));
    await stream({ baseUrl: stub.url, model: 'm' }, { prompt: 'Fix: {{text}}' });
    expect(JSON.parse(stub.requests[0].body).messages).toEqual([{ role: 'user', content: 'Fix: Hola' }]);
  });

  it('fails with the server message on 401 and logs no line holding the key', async () => {
    const logged: string[] = [];
    for (const level of ['log', 'info', 'debug', 'warn', 'error'] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
    }
    stub = await startStub(() => ({ status: 401, body: JSON.stringify({ error: { message: 'Invalid API key' } }) }));
    await expect(stream({ baseUrl: stub.url, model: 'm', apiKey: KEY }, {}, [KEY])).rejects.toThrow('Invalid API key');
    expect([...logged, ...ext!.logLines].filter((line) => line.includes(KEY))).toEqual([]);
  });

  it.each([
    ['a non-JSON error page', { status: 502, body: '<html>bad gateway</html>' }, 'AI server answered HTTP 502'],
    ['an error event mid-stream', { chunks: ['data: {"error":{"message":"Rate limit reached"}}\n\n'] }, 'Rate limit reached'],
    ['a malformed event', { chunks: ['data: {oops\n\n'] }, 'AI server sent a malformed stream event'],
  ] as Array<[string, StubReply, string]>)('fails on %s', async (_name, reply, message) => {
    stub = await startStub(() => reply);
    await expect(stream({ baseUrl: stub.url, model: 'm' })).rejects.toThrow(message);
  });

  it('asks for the model before sending anything', async () => {
    stub = await startStub(() => sse([]));
    await expect(stream({ baseUrl: stub.url })).rejects.toThrow('Set the AI model first');
    expect(stub.requests).toEqual([]);
  });
});

describe('ai servers and vision', () => {
  it.each([
    ['openai', 'https://api.openai.com/v1'],
    ['groq', 'https://api.groq.com/openai/v1'],
  ])('sends to the %s preset’s address when no address of its own is set', async (preset, address) => {
    // The harness serves loopback only: the refusal names the address the request went to.
    await expect(stream({ preset, model: 'm' })).rejects.toThrow(`AI server at ${address} is not reachable: check the address and the network connection`);
  });

  it('asks for an address for another server', async () => {
    await expect(stream({ preset: 'custom', model: 'm' })).rejects.toThrow('Set the AI server address first');
  });

  async function recognize(values: Record<string, unknown>) {
    ext = startBuiltin('ai');
    await ext.configure(values);
    return ext.runtime.runCapabilityInstance({
      refKey: ext.refKey,
      capabilityId: 'ocr',
      input: { type: 'image', image: [137, 80, 78, 71, 1], mimeType: 'image/png', text: 'de' },
      context: { timeoutMs: 30_000 },
    });
  }

  it('recognises text by sending the image as a data URL beside the instructions', async () => {
    stub = await startStub(() => ({ body: JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: ' Guten Tag\nWelt \n' } }] }) }));
    await expect(recognize({ baseUrl: stub.url, model: 'vision', apiKey: KEY })).resolves.toEqual({ type: 'ocr-result', value: { text: 'Guten Tag\nWelt' } });
    const body = JSON.parse(stub.requests[0].body);
    expect(body).toMatchObject({ model: 'vision', stream: false });
    expect(body.messages[0].content).toEqual([
      { type: 'text', text: expect.stringMatching(/^Transcribe all the text in this image.* The text is in the language de\.$/) },
      { type: 'image_url', image_url: { url: 'data:image/png;base64,iVBORwE=' } },
    ]);
    expect(stub.requests[0].headers.authorization).toBe(`Bearer ${KEY}`);
  });

  it.each([
    ['a refused key', { status: 401, body: JSON.stringify({ error: { message: 'Invalid API key' } }) }, 'Invalid API key'],
    ['a body that is no JSON', { body: 'oops' }, 'AI server answered HTTP 200 with no JSON'],
    ['an answer without text', { body: JSON.stringify({ choices: [] }) }, 'AI server answered without text'],
  ] as Array<[string, StubReply, string]>)('recognition fails on %s', async (_name, reply, message) => {
    stub = await startStub(() => reply);
    await expect(recognize({ baseUrl: stub.url, model: 'vision' })).rejects.toThrow(message);
  });
});
