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

  it.each<[string, SandboxBody, { dataText?: string; dataBase64?: string }]>([
    ['text goes as text', { bodyType: 'text', text: 'hé' }, { dataText: 'hé' }],
    ['a lone surrogate becomes U+FFFD, as its UTF-8 would', { bodyType: 'json', text: '"\ud800x\udc00"' }, { dataText: '"\ufffdx\ufffd"' }],
    ['a surrogate pair stays', { bodyType: 'urlsearchparams', text: 'q=\ud83d\ude00' }, { dataText: 'q=\ud83d\ude00' }],
    ['empty text sends no body', { bodyType: 'text', text: '' }, {}],
    ['bytes go as base64', { bodyType: 'bytes', bytes: [0, 255, 16] }, { dataBase64: 'AP8Q' }],
    ['a blob goes as base64', { bodyType: 'blob', bytes: [104, 105], type: 'text/plain' }, { dataBase64: 'aGk=' }],
    ['no bytes send no body', { bodyType: 'bytes', bytes: [] }, {}],
  ])('%s', (_, body, sent) => {
    const record = post(body);
    expect(record.data).toBeNull();
    expect({ dataText: record.dataText, dataBase64: record.dataBase64 }).toEqual({ dataText: undefined, dataBase64: undefined, ...sent });
  });

  it('a form field of text of one character per byte sends the same bytes as one of numbers', () => {
    const bytes = [0x89, 0x50, 0, 0xff, 0x0a];
    const form = (value: number[] | string) =>
      post({ bodyType: 'formdata', fields: [{ fieldType: 'blob', name: 'file', bytes: value, type: 'image/png', filename: 'a.png' }] });
    const fromNumbers = form(bytes);
    const fromText = form(String.fromCharCode(...bytes));
    const multipart = atob(fromText.dataBase64!);
    expect(multipart).toContain('filename="a.png"\r\nContent-Type: image/png\r\n\r\n\x89P\x00\xff\n\r\n');
    // The boundaries are random: everything else is the same.
    const boundary = (record: typeof fromText) => record.headers.find(([name]) => name === 'content-type')![1].split('boundary=')[1];
    expect(multipart.split(boundary(fromText)).join('|')).toBe(atob(fromNumbers.dataBase64!).split(boundary(fromNumbers)).join('|'));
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
