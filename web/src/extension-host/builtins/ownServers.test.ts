// @vitest-environment node
// Built-ins that talk to a server the user runs: when nothing answers, the
// card names the address and what to start, not the transport's words.
import { afterEach, describe, expect, it } from 'vitest';

import { closedPort } from './testing/apertiumServer';
import { startBuiltin, type BuiltinUnderTest } from './testing/builtinRuntime';
import { startStub, type StubServer } from './testing/stubServer';

let ext: BuiltinUnderTest | undefined;
let stub: StubServer | undefined;
afterEach(async () => {
  await ext?.runtime.dispose();
  await stub?.close();
  ext = undefined;
  stub = undefined;
});

function translateRequest(refKey: string, capabilityId: string) {
  const translation = { text: 'Hello', sourceLang: 'en', targetLang: 'es' };
  return { refKey, capabilityId, capabilityKind: 'translation', inputType: 'text', input: { type: 'text', text: 'Hello', translation }, context: { timeoutMs: 30_000 } };
}

async function runAll(name: string, values: Record<string, unknown>, capabilityId = 'translate'): Promise<unknown[]> {
  ext = startBuiltin(name);
  await ext.configure(values);
  const items: unknown[] = [];
  for await (const item of ext.runtime.streamCapabilityInstance(translateRequest(ext.refKey, capabilityId))) items.push(item);
  return items;
}

describe('a server of the user that does not answer', () => {
  it.each([
    ['apertium', (at: string) => ({ serverUrl: `${at}/` }), (at: string) => `Apertium server at ${at} is not reachable: install and start apertium-apy`],
    ['libretranslate', (at: string) => ({ serverUrl: at }), (at: string) => `LibreTranslate server at ${at} is not reachable: start it or check the address`],
    ['ai', (at: string) => ({ baseUrl: `${at}/v1`, model: 'm' }), (at: string) => `AI server at ${at}/v1 is not reachable: start Ollama or check the address`],
    [
      'ai',
      (at: string) => ({ preset: 'openai', baseUrl: `${at}/v1`, model: 'm' }),
      (at: string) => `AI server at ${at}/v1 is not reachable: check the address and the network connection`,
    ],
  ])('%s names the address %#', async (name, values, message) => {
    const at = `http://127.0.0.1:${await closedPort()}`;
    await expect(runAll(name, values(at))).rejects.toThrow(message(at));
  }, 60_000);

  it('a server that answers with a failure keeps its own message', async () => {
    stub = await startStub(() => ({ status: 500, body: JSON.stringify({ error: 'model not loaded' }) }));
    await expect(runAll('libretranslate', { serverUrl: stub.url })).rejects.toThrow('model not loaded');
  }, 60_000);
});
