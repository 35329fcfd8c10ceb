import { describe, expect, it } from 'vitest';
import { buildRequestRecord, type SandboxBody } from './requestRecord';

const post = (body: SandboxBody) => buildRequestRecord({ url: 'http://127.0.0.1:1/x', method: 'POST', headers: [], body });

describe('request bodies', () => {
  it('JSON with a data URL: the first quoted marker becomes the base64 data URL of the bytes', () => {
    const record = post({ bodyType: 'json-data-url', text: JSON.stringify({ a: '@img@', b: '@img@' }), marker: '@img@', bytes: '\x89PNG\x01', type: 'image/png' });
    expect(record.data).toBeNull();
    expect(JSON.parse(record.dataText!)).toEqual({ a: 'data:image/png;base64,iVBORwE=', b: '@img@' });
    expect(record.headers).toContainEqual(['content-type', 'application/json']);
  });

  it("keeps the JSON sound whatever the image's type says, and leaves JSON without the marker as it is", () => {
    const odd = post({ bodyType: 'json-data-url', text: '["@"]', marker: '@', bytes: 'a', type: 'image/"png\\' });
    expect(JSON.parse(odd.dataText!)).toEqual(['data:image/"png\\;base64,YQ==']);
    expect(post({ bodyType: 'json-data-url', text: '{"a":1}', marker: '@', bytes: 'a', type: 'image/png' }).dataText).toBe('{"a":1}');
  });

  it.each<[string, SandboxBody, string | undefined, number[] | null]>([
    ['text goes as text', { bodyType: 'text', text: 'hé' }, 'hé', null],
    ['a lone surrogate becomes U+FFFD, as its UTF-8 would', { bodyType: 'json', text: '"\ud800x\udc00"' }, '"\ufffdx\ufffd"', null],
    ['a surrogate pair stays', { bodyType: 'urlsearchparams', text: 'q=\ud83d\ude00' }, 'q=\ud83d\ude00', null],
    ['empty text sends no body', { bodyType: 'text', text: '' }, undefined, null],
    ['bytes go as numbers', { bodyType: 'bytes', bytes: [0, 255] }, undefined, [0, 255]],
  ])('%s', (_, body, dataText, data) => {
    const record = post(body);
    expect(record.dataText).toBe(dataText);
    expect(record.data).toEqual(data);
  });
});

describe('request bodies in an engine without String.prototype.toWellFormed', () => {
  it('replaces lone surrogates all the same', () => {
    const proto = String.prototype as { toWellFormed?: unknown };
    const native = proto.toWellFormed;
    delete proto.toWellFormed;
    try {
      expect(post({ bodyType: 'text', text: '\udc00a\ud83d\ude00b\ud800' }).dataText).toBe('\ufffda\ud83d\ude00b\ufffd');
    } finally {
      proto.toWellFormed = native;
    }
  });
});
