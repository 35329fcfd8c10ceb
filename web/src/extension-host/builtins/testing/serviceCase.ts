// Test harness: one built-in run through the sandbox against a loopback stub,
// with the calls a test makes of it; `stop` ends both.
import { startBuiltin, type BuiltinUnderTest } from './builtinRuntime';
import { fixtureReply, startStub, type StubReply, type StubRequest, type StubServer } from './stubServer';

export interface ServiceCase {
  stub: StubServer;
  ext: BuiltinUnderTest;
  /** Runs a capability on a text with a language pair. */
  run(capabilityId: string, text: string, sourceLang?: string, targetLang?: string): Promise<unknown>;
  /** Calls one of the extension's handlers ("capability.languages"…) with the instance's settings. */
  call(method: string, params?: Record<string, unknown>): Promise<unknown>;
  stop(): Promise<void>;
}

/**
 * Starts the built-in `name` configured by `values(stubUrl)`; the stub answers
 * with the fixture of that name, or with what `reply` returns.
 */
export async function startServiceCase(
  name: string,
  reply: string | ((request: StubRequest) => StubReply),
  values: (url: string) => Record<string, unknown>,
  secrets: string[] = [],
): Promise<ServiceCase> {
  const stub = await startStub(typeof reply === 'string' ? () => fixtureReply(name, reply) : reply);
  const ext = startBuiltin(name);
  const config = values(stub.url);
  await ext.configure(config, secrets);
  return {
    stub,
    ext,
    run: (capabilityId, text, sourceLang = 'auto', targetLang = '') =>
      ext.runtime.runCapabilityInstance({
        refKey: ext.refKey,
        capabilityId,
        input: { type: 'text', text, translation: { text, sourceLang, targetLang } },
        context: { timeoutMs: 30_000 },
      }),
    call: (method, params = {}) => ext.runtime.call(ext.instanceId, method, { config, ...params }, 30_000),
    async stop() {
      await ext.runtime.dispose();
      await stub.close();
    },
  };
}
