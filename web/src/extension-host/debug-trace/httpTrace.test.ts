import { describe, expect, it } from 'vitest';
import { HttpDebugTrace, requestBodySummary, responseBodySummary } from './httpTrace';
import { redactByKey, redactUrl } from './redaction';

function nested(depth: number, leaf: unknown): unknown {
  let value = leaf;
  for (let i = 0; i < depth; i += 1) value = { a: value };
  return value;
}

describe('debug trace redaction', () => {
  it('redacts by key eight levels down and replaces anything deeper whole', () => {
    expect(redactByKey(nested(8, { password: 'p', keep: 1 }))).toEqual(nested(8, { password: '[REDACTED]', keep: 1 }));
    expect(redactByKey(nested(9, { password: 'p' }))).toEqual(nested(9, '[REDACTED]'));
    const given = { Api_Key: 'k', list: [{ sessionId: 's' }] };
    expect(redactByKey(given)).toEqual({ Api_Key: '[REDACTED]', list: [{ sessionId: '[REDACTED]' }] });
    expect(given.Api_Key).toBe('k');
  });

  it('redacts secret query values and keeps their names', () => {
    expect(redactUrl('https://h/p?api_key=x&My-Token=y&q=1#f')).toBe('https://h/p?api_key=[REDACTED]&My-Token=[REDACTED]&q=1#f');
    expect(redactUrl('not a url ?token=abc')).toBe('not a url ?token=[REDACTED]');
  });

  it('summarises request bodies by type', () => {
    expect(requestBodySummary({ bodyType: 'urlsearchparams', text: 'client_secret=s&q=hello' })).toEqual({
      bodyType: 'urlsearchparams',
      sizeBytes: 23,
      fields: [
        { name: 'client_secret', value: '[REDACTED]' },
        { name: 'q', value: 'hello' },
      ],
    });
    expect(requestBodySummary({ bodyType: 'json', text: '{"api_key":"k" broken' })).toMatchObject({
      bodyType: 'json',
      textPreview: '{"api_key":"[REDACTED]" broken',
    });
    expect(
      requestBodySummary({
        bodyType: 'formdata',
        fields: [
          { fieldType: 'text', name: 'cookie', value: 'c' },
          { fieldType: 'blob', name: 'f', bytes: [1, 2, 3], type: 'image/png', filename: 'x.png' },
        ],
      }),
    ).toEqual({
      bodyType: 'formdata',
      sizeBytes: 4,
      fields: [
        { name: 'cookie', value: '[REDACTED]' },
        { name: 'f', fieldType: 'blob', sizeBytes: 3, filename: 'x.png', contentType: 'image/png' },
      ],
    });
  });

  it('cuts a long text response to a redacted preview', () => {
    const html = new TextEncoder().encode(`<p>token=abc</p>${'x'.repeat(100_000)}`);
    const trace = new HttpDebugTrace();
    trace.recordDebugHttpStart(1, { url: 'https://h/', method: 'get', headers: [], body: { bodyType: 'empty' } });
    trace.recordDebugHttpSuccess(1, { status: 200, statusText: 'OK', headers: [['Content-Type', 'text/html']], bodyStreamId: 'b' }, 5);
    trace.recordDebugHttpBodyChunk('b', html.subarray(0, 70_000));
    trace.recordDebugHttpBodyChunk('b', html.subarray(70_000));
    trace.completeOpenBodies();
    const body = trace.http[0].response!.body;
    expect(body).toMatchObject({ bodyType: 'stream', sizeBytes: html.length, contentType: 'text/html', truncated: true });
    expect(String(body.textPreview).startsWith('<p>token=[REDACTED]</p>')).toBe(true);
    expect(String(body.textPreview).length).toBe(4001);
    expect(responseBodySummary(new Uint8Array([1]), 'image/png', 1, false)).toEqual({
      bodyType: 'stream',
      sizeBytes: 1,
      contentType: 'image/png',
      truncated: false,
    });
  });

  it('records failures with redacted messages', () => {
    const trace = new HttpDebugTrace();
    trace.recordDebugHttpStart('r', { url: 'https://h/', method: 'GET', headers: [], body: { bodyType: 'empty' } });
    trace.recordDebugHttpError('r', new Error('failed for https://h/?token=abc', { cause: 'secret=zzz' }), 12, true);
    expect(trace.http[0]).toMatchObject({
      durationMs: 12,
      aborted: true,
      error: { type: 'Error', message: 'failed for https://h/?token=[REDACTED]', cause: 'secret=[REDACTED]' },
    });
  });
});
