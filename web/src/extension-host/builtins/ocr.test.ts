// @vitest-environment node
// OCR services, run through the sandbox against a loopback stub that replays
// answers in their services' documented shapes.
import { afterEach, describe, expect, it } from 'vitest';

import { closedPort } from './testing/apertiumServer';
import { startServiceCase, type ServiceCase } from './testing/serviceCase';

// The start of a PNG file is enough for a service stand-in.
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13];
const KEY = 'ocr-space-key-81c2';

let service: ServiceCase | undefined;
afterEach(async () => {
  await service?.stop();
  service = undefined;
});

function recognize(lang: string, capabilityId = 'recognize', image: unknown = PNG) {
  return service!.ext.runtime.runCapabilityInstance({
    refKey: service!.ext.refKey,
    capabilityId,
    input: { type: 'image', image, mimeType: 'image/png', text: lang },
    context: { timeoutMs: 30_000 },
  });
}

describe('ocr-space', () => {
  const start = async (fixture: string) => (service = await startServiceCase('ocr-space', fixture, (url) => ({ serverUrl: url, apiKey: KEY }), [KEY]));

  it('uploads the image with the key in a header and answers the text with a box per word', async () => {
    await start('parse-ok');
    await expect(recognize('zh-Hans')).resolves.toEqual({
      type: 'ocr-result',
      value: {
        text: 'Hello world\nVelnor',
        blocks: [
          { text: 'Hello', bounds: { x: 10, y: 12, width: 50, height: 20 } },
          { text: 'world', bounds: { x: 66, y: 12, width: 52, height: 20 } },
          { text: 'Velnor', bounds: { x: 10, y: 40, width: 64, height: 21 } },
        ],
      },
    });
    const [request] = service!.stub.requests;
    expect(request).toMatchObject({ method: 'POST', url: '/parse/image' });
    expect(request.headers.apikey).toBe(KEY);
    expect(request.url).not.toContain(KEY);
    expect(request.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    expect(request.body).toContain('name="language"\r\n\r\nchs\r\n');
    expect(request.body).toContain('name="file"; filename="capture.png"\r\nContent-Type: image/png');
    expect(request.body).toContain('PNG');
  });

  it('takes the image as text of one character per byte, as the page sends it, with the same upload', async () => {
    await start('parse-ok');
    await recognize('en');
    await recognize('en', 'recognize', String.fromCharCode(...PNG));
    const [asNumbers, asText] = service!.stub.requests.map((r) => r.body.replace(/-{2,}[\w-]+/g, ''));
    expect(asText).toBe(asNumbers);
  });

  it.each([
    ['processing-error', 'Unable to recognize the file type E216:Unable to detect the file extension'],
    ['invalid-key', 'OCR.space refused the key: check the API key'],
    ['malformed', 'OCR.space answered HTTP 200 with no JSON'],
  ])('fails on %s', async (fixture, message) => {
    await start(fixture);
    await expect(recognize('auto')).rejects.toThrow(message);
  });

  it('offline, names the service, its address and the reason', async () => {
    const at = `http://127.0.0.1:${await closedPort()}`;
    service = await startServiceCase('ocr-space', 'parse-ok', () => ({ serverUrl: at, apiKey: KEY }), [KEY]);
    const failure = await recognize('auto').then(
      () => null,
      (error: Error) => error.message,
    );
    expect(failure).toMatch(new RegExp(`^OCR\\.space at ${at.replace(/\./g, '\\.')} is not reachable \\(.+\\): check the network connection$`));
  }, 60_000);

  it('refuses a language it cannot read before uploading', async () => {
    await start('parse-ok');
    await expect(recognize('tlh')).rejects.toThrow('OCR.space cannot read the language tlh');
    expect(service!.stub.requests).toEqual([]);
  });
});
