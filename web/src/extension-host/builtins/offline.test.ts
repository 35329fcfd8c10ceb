// @vitest-environment node
// Built-ins that work on this computer alone, run through the sandbox.
import { afterEach, describe, expect, it } from 'vitest';

import { startBuiltin, type BuiltinUnderTest } from './testing/builtinRuntime';

let ext: BuiltinUnderTest | undefined;
afterEach(async () => {
  await ext?.runtime.dispose();
  ext = undefined;
});

async function run(name: string, capabilityId: string, text: string, capabilityValues: Record<string, unknown> = {}) {
  ext = startBuiltin(name);
  await ext.configure({});
  return ext.runtime.runCapabilityInstance({
    refKey: ext.refKey,
    capabilityId,
    input: { type: 'text', text },
    capabilityInstance: { values: capabilityValues },
    context: { timeoutMs: 30_000 },
  });
}

describe('language-detect', () => {
  it.each([
    ['The house is red and the garden is green.', 'en'],
    ['La casa es roja y el jardín es verde.', 'es'],
    ['Das Haus ist rot und der Garten ist grün.', 'de'],
    ['这是我们的国家，我们说汉语。', 'zh-Hans'],
    ['這是我們的國家，我們說漢語。', 'zh-Hant'],
    ['私は毎日日本語を勉強しています。', 'ja'],
  ])('tells %s as %s', async (text, language) => {
    const result = (await run('language-detect', 'detect', text)) as { type: string; value: { language: string; confidence: number } };
    expect(result.type).toBe('language-detection');
    expect(result.value.language).toBe(language);
    expect(result.value.confidence).toBeGreaterThan(0);
    expect(result.value.confidence).toBeLessThanOrEqual(1);
  });

  it('refuses an empty text', async () => {
    await expect(run('language-detect', 'detect', '  ')).rejects.toThrow('There is no text to detect the language of');
  });
});
