import { describe, expect, it } from 'vitest';
import { buildRequestRecord } from './requestRecord';

const decode = (data: number[] | null | undefined) => new TextDecoder().decode(Uint8Array.from(data ?? []));

describe('request bodies', () => {
  it('JSON with a data URL: the first quoted marker becomes the base64 data URL of the bytes', () => {
    const record = buildRequestRecord({
      url: 'http://127.0.0.1:1/x',
      method: 'POST',
      headers: [],
      body: { bodyType: 'json-data-url', text: JSON.stringify({ a: '@img@', b: '@img@' }), marker: '@img@', bytes: '\x89PNG\x01', type: 'image/png' },
    });
    expect(JSON.parse(decode(record.data))).toEqual({ a: 'data:image/png;base64,iVBORwE=', b: '@img@' });
    expect(record.headers).toContainEqual(['content-type', 'application/json']);
  });
});
