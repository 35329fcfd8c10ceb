// @vitest-environment node
// AI vision OCR of a 1920 × 1080 capture's PNG through the registry's
// extension service, the sandbox and a loopback stub, against the page
// itself posting the same request (base64 data URL in the same JSON) with
// fetch, in the same run. Target: median ratio ≤ 1.3.
// The PNG encoding on an OffscreenCanvas is the same on both sides and has
// no Node counterpart, so both start from the same PNG bytes.
// Run: npx vitest bench --run src/ocr/registry/extensionOcr.bench.ts (from web/)
import { bench, describe } from 'vitest';
import { base64 } from '../../../extensions/shared/image';
import { startBuiltin } from '../../extension-host/builtins/testing/builtinRuntime';
import { startStub } from '../../extension-host/builtins/testing/stubServer';
import { extensionOcrService } from './extensionServices';

const ROUNDS = 15;
const ANSWER = JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: 'Guten Tag' } }] });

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

describe('extension OCR', () => {
  bench(
    'registry + sandbox + stub vs page fetch',
    async () => {
      const png = capturePng();
      const stub = await startStub(() => ({ body: ANSWER }));
      const ext = startBuiltin('ai');
      await ext.configure({ baseUrl: stub.url, model: 'vision', apiKey: 'bench-key' });
      const service = extensionOcrService(
        { refKey: ext.refKey, extensionId: 'velnor.ai', capabilityId: 'ocr', displayName: 'AI', icon: null, languages: null, capabilityConfig: {} },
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
        const body = JSON.stringify({
          model: 'vision',
          stream: false,
          messages: [{ role: 'user', content: [{ type: 'text', text: 'Transcribe all the text in this image.' }, { type: 'image_url', image_url: { url: `data:image/png;base64,${base64(png)}` } }] }],
        });
        const response = await fetch(`${stub.url}/chat/completions`, { method: 'POST', headers: { 'content-type': 'application/json', authorization: 'Bearer bench-key' }, body });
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
        `[extension OCR bench] median through the sandbox ${median(through).toFixed(1)} ms, page fetch ${median(page).toFixed(1)} ms, ratio ${ratio.toFixed(2)} (target ≤ 1.3)`,
      );
    },
    { iterations: 1, warmupIterations: 0, time: 0 },
  );
});
