// @vitest-environment node
// Extension OCR of a 1920 × 1080 capture's PNG through the registry's
// extension service, the sandbox and a loopback stub, against the page
// itself posting the same request with fetch, in the same run: the AI
// service's vision OCR (base64 data URL in JSON) and OCR.space (a multipart
// form). Target for the AI service: median ratio ≤ 1.3.
// The PNG encoding on an OffscreenCanvas is the same on both sides and has
// no Node counterpart, so both start from the same PNG bytes.
// Run: npx vitest bench --run src/ocr/registry/extensionOcr.bench.ts (from web/)
import { bench, describe } from 'vitest';
import { base64 } from '../../../extensions/shared/image';
import { startBuiltin } from '../../extension-host/builtins/testing/builtinRuntime';
import { startStub } from '../../extension-host/builtins/testing/stubServer';
import { extensionOcrService } from './extensionServices';

const ROUNDS = 15;

// A screenshot of text compresses to about 1.5 MB as PNG at this size; random bytes keep the size honest.
function capturePng(): Uint8Array {
  const bytes = new Uint8Array(1_500_000);
  let seed = 7;
  for (let i = 0; i < bytes.length; i += 1) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    bytes[i] = seed >>> 24;
  }
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return bytes;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

interface Case {
  builtin: string;
  extensionId: string;
  answer: string;
  settings: (stubUrl: string) => Record<string, unknown>;
  /** The same request as the page would post it. */
  direct: (stubUrl: string, png: Uint8Array) => Promise<Response>;
}

async function compare(label: string, c: Case): Promise<void> {
  const png = capturePng();
  const stub = await startStub(() => ({ body: c.answer }));
  const ext = startBuiltin(c.builtin);
  await ext.configure(c.settings(stub.url));
  const service = extensionOcrService(
    { refKey: ext.refKey, extensionId: c.extensionId, capabilityId: 'ocr', displayName: label, icon: null, languages: null, capabilityConfig: {} },
    {
      encoder: { read: async () => png, toPng: async (bytes) => ({ png: bytes, width: 1920, height: 1080 }) },
      runCapability: (request, timeoutMs) =>
        ext.runtime.runCapabilityInstance({ refKey: ext.refKey, capabilityId: 'ocr', input: request.input, context: { timeoutMs } }),
      reRecognizeInMain: async () => ({}),
      windowLabel: () => 'main',
      reportError: () => {},
    },
  );
  const direct = async () => {
    const response = await c.direct(stub.url, png);
    await response.json();
  };
  const through: number[] = [];
  const page: number[] = [];
  const quiet = console.debug;
  console.debug = () => {};
  try {
    await service.run('/tmp/capture.bmp', 'de');
    await direct();
    for (let i = 0; i < ROUNDS; i += 1) {
      let t = performance.now();
      await service.run('/tmp/capture.bmp', 'de');
      through.push(performance.now() - t);
      t = performance.now();
      await direct();
      page.push(performance.now() - t);
    }
  } finally {
    console.debug = quiet;
    await ext.runtime.dispose();
    await stub.close();
  }
  const ratio = median(through) / median(page);
  console.log(
    `[extension OCR bench] ${label}: median through the sandbox ${median(through).toFixed(1)} ms, page fetch ${median(page).toFixed(1)} ms, ratio ${ratio.toFixed(2)}${label === 'AI vision' ? ' (target ≤ 1.3)' : ''}`,
  );
}

const ai: Case = {
  builtin: 'ai',
  extensionId: 'velnor.ai',
  answer: JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: 'Guten Tag' } }] }),
  settings: (url) => ({ baseUrl: url, model: 'vision', apiKey: 'bench-key' }),
  direct: (url, png) =>
    fetch(`${url}/chat/completions`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: 'Bearer bench-key' },
      body: JSON.stringify({
        model: 'vision',
        stream: false,
        messages: [{ role: 'user', content: [{ type: 'text', text: 'Transcribe all the text in this image.' }, { type: 'image_url', image_url: { url: `data:image/png;base64,${base64(png)}` } }] }],
      }),
    }),
};

const ocrSpace: Case = {
  builtin: 'ocr-space',
  extensionId: 'velnor.ocr-space',
  answer: JSON.stringify({ ParsedResults: [{ ParsedText: 'Guten Tag' }] }),
  settings: (url) => ({ serverUrl: url, apiKey: 'bench-key' }),
  direct: (url, png) => {
    const form = new FormData();
    form.append('language', 'ger');
    form.append('isOverlayRequired', 'true');
    form.append('OCREngine', '2');
    form.append('file', new Blob([png as BlobPart], { type: 'image/png' }), 'capture.png');
    return fetch(`${url}/parse/image`, { method: 'POST', headers: { apikey: 'bench-key' }, body: form });
  },
};

describe('extension OCR', () => {
  const once = { iterations: 1, warmupIterations: 0, time: 0 };
  bench('AI vision: registry + sandbox + stub vs page fetch', () => compare('AI vision', ai), once);
  bench('OCR.space: registry + sandbox + stub vs page fetch', () => compare('OCR.space', ocrSpace), once);
});
