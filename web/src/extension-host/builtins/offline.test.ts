// @vitest-environment node
// Built-ins that work on this computer alone, run through the sandbox.
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, describe, expect, it, vi } from 'vitest';

import type { RpcMethod } from '../sandbox/rpc';
import { BUILTIN_EXTENSIONS } from '.';
import { startBuiltin, type BuiltinUnderTest } from './testing/builtinRuntime';

// The bundled libraries are large: loading one into a sandbox takes seconds on a busy machine.
vi.setConfig({ testTimeout: 60_000 });

let ext: BuiltinUnderTest | undefined;
afterEach(async () => {
  await ext?.runtime.dispose();
  ext = undefined;
});

// Built-ins run without stand-ins or settings, started once for the whole file.
const kept = new Map<string, BuiltinUnderTest>();
afterAll(async () => {
  for (const started of kept.values()) await started.runtime.dispose();
});

async function plain(name: string): Promise<BuiltinUnderTest> {
  let started = kept.get(name);
  if (!started) {
    started = startBuiltin(name);
    await started.configure({});
    kept.set(name, started);
  }
  return started;
}

async function run(
  name: string,
  capabilityId: string,
  text: string,
  capabilityValues: Record<string, unknown> = {},
  methods: Record<string, RpcMethod> = {},
  values: Record<string, unknown> = {},
) {
  const plainRun = Object.keys(methods).length === 0 && Object.keys(values).length === 0;
  const target = plainRun ? await plain(name) : (ext = startBuiltin(name, methods));
  if (!plainRun) await target.configure(values);
  return target.runtime.runCapabilityInstance({
    refKey: target.refKey,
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

describe('web-search', () => {
  const manifest = BUILTIN_EXTENSIONS.find((e) => e.name === 'web-search')!.manifest as {
    capabilities: Array<{ templates: Array<{ id: string; values: { url?: string } }> }>;
  };
  const templateUrl = (id: string) => manifest.capabilities[0].templates.find((t) => t.id === id)!.values.url;

  function opener() {
    const opened = vi.fn();
    return { opened, methods: { openURL: { permission: 'open-url', handler: (params: unknown) => void opened((params as { url: string }).url) } as RpcMethod } };
  }

  it.each([
    ['google', 'https://www.google.com/search?q=caf%C3%A9%20%26%20cr%C3%A8me'],
    ['baidu', 'https://www.baidu.com/s?wd=caf%C3%A9%20%26%20cr%C3%A8me'],
    ['duckduckgo', 'https://duckduckgo.com/?q=caf%C3%A9%20%26%20cr%C3%A8me'],
  ])('opens the %s search for the text, the text encoded', async (template, expected) => {
    const { opened, methods } = opener();
    await expect(run('web-search', 'search', ' café & crème ', { url: templateUrl(template) }, methods)).resolves.toEqual({ type: 'json', value: { opened: expected } });
    expect(opened).toHaveBeenCalledWith(expected);
  });

  it.each([
    ['', 'Set the search address first'],
    ['https://example.org/search', 'The search address needs {{query}} where the text goes'],
    ['javascript:alert({{query}})', 'The search address must start with http:// or https://'],
    ['{{query}}', 'The search address must start with http:// or https://'],
  ])('refuses the custom address %j', async (url, message) => {
    const { opened, methods } = opener();
    await expect(run('web-search', 'search', 'text', { url }, methods)).rejects.toThrow(message);
    expect(opened).not.toHaveBeenCalled();
  });
});

describe('chinese-converter', () => {
  const manifest = BUILTIN_EXTENSIONS.find((e) => e.name === 'chinese-converter')!.manifest as {
    capabilities: Array<{ templates: Array<{ id: string; values: Record<string, unknown> }> }>;
  };
  const template = (id: string) => manifest.capabilities[0].templates.find((t) => t.id === id)!.values;

  it.each([
    ['to-traditional', '汉字简化后的文字，我们的国家', '漢字簡化後的文字，我們的國家'],
    ['to-simplified', '漢字簡化後的文字，我們的國家', '汉字简化后的文字，我们的国家'],
    ['to-taiwan', '鼠标和软件', '滑鼠和軟體'],
  ])('converts with %s', async (id, text, expected) => {
    await expect(run('chinese-converter', 'convert', text, template(id))).resolves.toEqual({ type: 'text', value: expected });
  });

  it('asks for the two forms', async () => {
    await expect(run('chinese-converter', 'convert', '汉字', { from: 'cn' })).rejects.toThrow('Choose what to convert to');
  });
});

describe('dictd', () => {
  const FIXTURES = join(import.meta.dirname, '../../../../tests/fixtures/extensions/dictd');
  // The data-file fields hold paths inside the instance's data folder; here that folder is the fixture folder.
  const files: Record<string, RpcMethod> = {
    'files.readText': { permission: 'files', handler: (p) => readFileSync(join(FIXTURES, (p as { path: string }).path), 'utf8') },
    'files.read': { permission: 'files', handler: (p) => [...readFileSync(join(FIXTURES, (p as { path: string }).path))] },
    'files.stat': { permission: 'files', handler: (p) => ({ exists: true, size: statSync(join(FIXTURES, (p as { path: string }).path)).size, mtime: 0 }) },
  };
  const lookUp = (word: string, dictFile = 'sample.dict.dz') =>
    run('dictd', 'lookup', word, {}, files, { indexFile: 'sample.index', dictFile });

  it.each(['sample.dict.dz', 'sample.dict'])('answers every entry of a word from %s', async (dictFile) => {
    await expect(lookUp('House', dictFile)).resolves.toEqual({
      type: 'dictionary',
      value: [
        { type: 'phonetics', items: [{ text: '/haʊs/' }, { text: '/haʊz/' }] },
        { type: 'definitions', items: [{ pos: 'n', meanings: ['casa', 'vivienda'] }, { pos: 'v', meanings: ['alojar'] }] },
      ],
    });
  });

  it('finds words written with accents', async () => {
    await expect(lookUp('café')).resolves.toMatchObject({ value: [{ type: 'phonetics' }, { type: 'definitions', items: [{ pos: 'n', meanings: ['coffee', 'café, coffee shop'] }] }] });
  });

  it.each([
    ['xyzzy', 'sample.dict.dz', 'The dictionary has no entry for “xyzzy”'],
    ['house', 'damaged.dict.dz', 'The dictionary file is damaged'],
  ])('fails on %s in %s', async (word, dictFile, message) => {
    await expect(lookUp(word, dictFile)).rejects.toThrow(message);
  });

  it('asks for the files first', async () => {
    await expect(run('dictd', 'lookup', 'house', {}, files)).rejects.toThrow('Import the dictionary’s .index and .dict.dz files in this service’s settings first');
  });
});
