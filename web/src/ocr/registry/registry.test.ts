import { afterEach, describe, expect, it, vi } from 'vitest';
import { normalizeOcrError } from '../flow/errors';
import type { RegistryDeps } from './deps';
import { bytesToBinaryText, extensionOcrService, normalizeExtensionRecognizeResult, type ExtensionRunDeps } from './extensionServices';
import { pickDefaultService, RecognizeRegistry, resolveServiceAndLang, type OcrService } from './registry';

function deps(over: Partial<RegistryDeps> = {}, answer: (cmd: string, args?: Record<string, unknown>) => unknown = () => null) {
  const calls: Array<{ cmd: string; args?: Record<string, unknown> }> = [];
  const d: RegistryDeps = {
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      const v = answer(cmd, args);
      if (v instanceof Error) throw v;
      return v;
    },
    setting: () => undefined,
    defaultSetMembers: () => ['host:ocr:native'],
    extensions: { services: () => [], subscribe: () => () => {} },
    ...over,
  };
  return { d, calls };
}

const service = (id: string, source: OcrService['source'], languages = ['auto']): OcrService => ({
  id,
  source,
  name: id,
  icon: null,
  supportedLanguages: languages.map((code) => ({ code, label: code })),
  defaultLanguage: languages[0],
  enabled: true,
  run: async () => ({ text: '' }),
});

afterEach(() => vi.restoreAllMocks());

describe('native service', () => {
  it('lists "zh-Hans-CN" and "zh-CN" once as "zh-Hans" and sends "zh-Hans" to the host as "zh-CN"', async () => {
    const { d, calls } = deps({}, (cmd) =>
      cmd === 'native_ocr_supported_languages'
        ? [{ code: 'auto', label: 'Auto' }, { code: 'zh-Hans-CN' }, { code: 'zh-CN' }, { code: 'en-US' }]
        : { text: '你好', regions: [] },
    );
    const registry = new RecognizeRegistry(d);
    registry.init();
    await registry.ensureNativeLanguagesLoaded();
    await registry.ensureNativeLanguagesLoaded();
    const native = registry.getById('native:windows-ocr')!;
    expect(native.name).toBe('Built-in Tesseract OCR');
    expect(native.supportedLanguages.map((l) => l.code)).toEqual(['auto', 'zh-Hans', 'en-US']);
    expect(calls.filter((c) => c.cmd === 'native_ocr_supported_languages')).toHaveLength(1);
    expect(await native.run('/tmp/a.bmp', 'zh-Hans')).toEqual({ text: '你好' });
    expect(calls.at(-1)).toEqual({ cmd: 'native_ocr', args: { imagePath: '/tmp/a.bmp', lang: 'zh-CN', cjkLatinSpace: true, useNativeTextJoin: false } });
  });

  it('offers "auto" alone when the languages cannot be listed, and carries the host error kind', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { d } = deps({}, (cmd) => (cmd === 'native_ocr' ? Promise.reject({ kind: 'lang_pack_missing', lang: 'zh-CN' }) : new Error('no')));
    const registry = new RecognizeRegistry(d);
    registry.init();
    await registry.ensureNativeLanguagesLoaded();
    const native = registry.getById('native:windows-ocr')!;
    expect(native.supportedLanguages).toEqual([{ code: 'auto', label: 'Auto' }]);
    await expect(native.run('/a', 'auto')).rejects.toMatchObject({ message: 'lang_pack_missing', lang: 'zh-Hans' });
  });

  it('keeps why the host could not read a file, and nothing when it gave no reason', async () => {
    const reasons = [{ kind: 'file_read_failed', message: 'not a regular file' }, { kind: 'file_read_failed' }];
    const { d } = deps({}, (cmd) => (cmd === 'native_ocr' ? Promise.reject(reasons.shift()) : new Error('no')));
    const registry = new RecognizeRegistry(d);
    registry.init();
    const native = registry.getById('native:windows-ocr')!;
    const thrown = async () => native.run('/pipe.png', 'auto').catch((error: unknown) => normalizeOcrError(error));
    expect(await thrown()).toEqual({ kind: 'file_read_failed', message: 'not a regular file' });
    expect(await thrown()).toEqual({ kind: 'file_read_failed' });
  });
});

describe('start-up', () => {
  it('lets a capture finished before the start-up wait for the registry, and gives up on one that never fills', async () => {
    vi.useFakeTimers();
    try {
      const registry = new RecognizeRegistry(deps({}, () => []).d);
      let settled = false;
      const waiting = registry.whenInitialized(10_000).then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(5_000);
      expect(settled).toBe(false);
      registry.init();
      await waiting;
      expect(registry.getById('native:windows-ocr')).toBeTruthy();
      await expect(registry.whenInitialized()).resolves.toBeUndefined();

      const never = new RecognizeRegistry(deps({}, () => []).d);
      let gaveUp = false;
      const given = never.whenInitialized(10_000).then(() => (gaveUp = true));
      await vi.advanceTimersByTimeAsync(10_000);
      await given;
      expect(gaveUp).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('default and resolution', () => {
  it('takes the first default set member that is registered; none gives no service', () => {
    const ext = service('ext', 'extension');
    const { d } = deps({ defaultSetMembers: () => ['gone', 'ext', 'host:ocr:native'], extensions: { services: () => [ext], subscribe: () => () => {} } });
    const registry = new RecognizeRegistry(d);
    registry.init();
    expect(registry.getDefault()?.id).toBe('ext');
    expect(registry.list().map((s) => s.id)).toEqual(['native:windows-ocr', 'ext']);
    const empty = new RecognizeRegistry(deps({ defaultSetMembers: () => [] }).d);
    empty.init();
    expect(empty.getDefault()).toBeNull();
    expect(pickDefaultService([ext, service('n', 'native')], 'missing')?.id).toBe('n');
    expect(pickDefaultService([ext], 'missing')?.id).toBe('ext');
  });

  it.each([
    ['override supported', 'de', 'en', 'de', 0],
    ['falls back to the global language', 'fr', 'en', 'en', 1],
    ['falls back to the service default', 'fr', 'ja', 'auto', 1],
  ])('language: %s', (_name, overrideLang, globalLang, lang, warnings) => {
    const s = service('s', 'native', ['auto', 'en', 'de']);
    const result = resolveServiceAndLang({ overrideLang, globalLang, getById: () => s, getDefault: () => s });
    expect(result.lang).toBe(lang);
    expect(result.warnings).toHaveLength(warnings);
  });

  it('a missing override service falls back with a warning', () => {
    const s = service('s', 'native');
    const result = resolveServiceAndLang({ overrideServiceId: 'x', getById: () => undefined, getDefault: () => s });
    expect(result.service).toBe(s);
    expect(result.warnings[0]).toBe('OCR service "x" not found, falling back');
  });
});

describe('extension services', () => {
  it('normalises typed results', () => {
    expect(normalizeExtensionRecognizeResult({ type: 'ocr-result', value: { text: 'a', blocks: [{ text: 'a' }] } }, 'e')).toEqual({ text: 'a' });
    expect(
      normalizeExtensionRecognizeResult({ type: 'ocr-result', value: { text: 'a', blocks: [{ text: 'a', bounds: { x: 1, y: 2, width: 3, height: 4 }, confidence: 0.5 }] } }, 'e'),
    ).toEqual({ text: 'a', regions: [{ text: 'a', bbox: { x: 1, y: 2, width: 3, height: 4 }, confidence: 0.5 }] });
    expect(normalizeExtensionRecognizeResult({ kind: 'value', type: 'text', value: 'hi' }, 'e')).toEqual({ text: 'hi' });
    expect(() => normalizeExtensionRecognizeResult({ type: 'number', value: 1 }, 'e')).toThrow('Extension e returned invalid recognize result');
    expect(() => normalizeExtensionRecognizeResult({ kind: 'cancelled' }, 'e')).toThrow('OCR capability cancelled');
  });

  const entry = { refKey: 'capability-ref:v1:service:i:cap-1', extensionId: 'velnor.ai', capabilityId: 'vision', displayName: 'AI', icon: null, languages: null, capabilityConfig: { model: 'm' } };

  it('sends the PNG as one character per byte with the language, and offers "auto" when no languages are declared', async () => {
    const requests: Array<Record<string, unknown>> = [];
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const run: ExtensionRunDeps = {
      encoder: { read: async () => new Uint8Array([66, 77]), toPng: async () => ({ png: new Uint8Array([137, 80, 0, 255]), width: 1, height: 1 }) },
      runCapability: async (request, timeoutMs) => {
        requests.push({ ...request, timeoutMs });
        return { type: 'text', value: ' text ' };
      },
      reRecognizeInMain: async () => ({}),
      windowLabel: () => 'main',
      reportError: () => {},
    };
    const s = extensionOcrService(entry, run);
    expect(s.supportedLanguages).toEqual([{ code: 'auto', label: 'Auto' }]);
    expect(s.defaultLanguage).toBe('auto');
    expect(await s.run('/a.bmp', 'de')).toEqual({ text: ' text ' });
    expect(requests[0]).toMatchObject({ capabilityId: 'vision', capabilityInstance: { model: 'm' }, timeoutMs: 30000, input: { type: 'image', image: '\x89P\x00\xff', mimeType: 'image/png', text: 'de' } });
  });

  it.each([
    ['no bytes', []],
    ['a byte-order mark at the start', [0xff, 0xfe, 0xef, 0xbb, 0xbf, 0]],
    ['every byte value', Array.from({ length: 256 }, (_, i) => 255 - i)],
  ])('turns %s into one character per byte', (_, values) => {
    const text = bytesToBinaryText(Uint8Array.from(values));
    expect(Array.from(text, (c) => c.charCodeAt(0))).toEqual(values);
  });

  it('in another window asks main; in main without a host it fails', async () => {
    const ask = vi.fn(async () => ({ text: 'from main', regions: [] }));
    const base: ExtensionRunDeps = { encoder: { read: vi.fn(), toPng: vi.fn() }, runCapability: null, reRecognizeInMain: ask, windowLabel: () => 'ocr', reportError: () => {} };
    expect(await extensionOcrService(entry, base).run('/a', 'auto')).toEqual({ text: 'from main' });
    expect(ask).toHaveBeenCalledWith({ serviceId: entry.refKey, imagePath: '/a', lang: 'auto', captureId: null });
    await expect(extensionOcrService(entry, { ...base, windowLabel: () => 'main' }).run('/a', 'auto')).rejects.toThrow(
      `Extension execution target not found for OCR service ${entry.refKey}`,
    );
  });
});
