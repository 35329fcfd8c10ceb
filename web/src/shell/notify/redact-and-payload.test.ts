import { describe, expect, it } from 'vitest';
import { buildErrorCopyPayload } from './copy-payload';
import { redactSensitiveText } from './redact';
import { buildErrorCopy, deriveRuntimeDiagnostics, formatRuntimeDiagnostics, readRuntimeDiagnostics } from './runtime-diagnostics';

describe('redactSensitiveText', () => {
  it.each([
    ['api_key = sk-123456', 'api_key = [REDACTED]'],
    ['  "apiKey": "sk-1",', '  "apiKey": [REDACTED]'],
    ['Authorization: Bearer abc.def', 'Authorization: [REDACTED]'],
    ['provider.client_secret=xyz', 'provider.client_secret=[REDACTED]'],
    ['GET https://x.test/v1?q=hi&token=abc123&lang=en#top', 'GET https://x.test/v1?q=hi&token=[REDACTED]&lang=en#top'],
    ['open C:\\Users\\alice\\AppData\\log.txt failed', 'open [LOCAL_PATH_REDACTED]'],
    ['path="c:\\\\documents and settings\\\\bob\\\\x"', 'path="[LOCAL_PATH_REDACTED]"'],
    ['read /home/alice/.config/velnor/settings.json: denied', 'read [LOCAL_PATH_REDACTED]'],
    ['file=/Users/bob/notes|next', 'file=[LOCAL_PATH_REDACTED]|next'],
    ['see /var/home/alice', 'see /var/home/alice'],
    ['Token count: 12 words', 'Token count: 12 words'],
  ])('%s', (input, expected) => {
    expect(redactSensitiveText(input)).toBe(expected);
  });

  it('works line by line and joins with \\n', () => {
    expect(redactSensitiveText('ok\r\npassword: hunter2\nend')).toBe('ok\npassword: [REDACTED]\nend');
  });
});

describe('buildErrorCopyPayload', () => {
  it('copies the message, two line breaks and the details line', () => {
    expect(buildErrorCopyPayload({ message: 'Translation failed', details: 'HTTP 500 from server' })).toEqual({
      message: 'Translation failed',
      copyText: 'Translation failed\n\nHTTP 500 from server',
      diagnosticsText: 'HTTP 500 from server',
      hasDiagnostics: true,
    });
  });

  it('copies the message alone when there is nothing else', () => {
    expect(buildErrorCopyPayload({ message: 'Failed' })).toEqual({
      message: 'Failed',
      copyText: 'Failed',
      diagnosticsText: null,
      hasDiagnostics: false,
    });
  });

  it('keeps the message shown unredacted but copies it redacted', () => {
    const payload = buildErrorCopyPayload({ message: 'cannot read /home/alice/x' });
    expect(payload.message).toBe('cannot read /home/alice/x');
    expect(payload.copyText).toBe('cannot read [LOCAL_PATH_REDACTED]');
    expect(payload.hasDiagnostics).toBe(true);
  });

  it('turns each kind of detail into lines, once each, in order', () => {
    const payload = buildErrorCopyPayload({
      message: 'm',
      code: 429,
      providerMessage: { kind: 'rate', message: 'slow down' },
      details: [new TypeError('bad').name, 'slow down', '', 'TypeError: bad'].join('\n'),
      raw: { status: 429, apiKey: 'sk-1' },
      stack: 'never copied',
    });
    expect(payload.diagnosticsText).toBe(
      ['429', 'slow down', 'TypeError', 'TypeError: bad', '{', '  "status": 429,', '  "apiKey": [REDACTED]', '}'].join('\n'),
    );
    expect(payload.copyText).not.toContain('never copied');
  });

  it('uses a given copy text, trimmed and redacted', () => {
    expect(buildErrorCopyPayload({ message: 'm', copyText: '  token=abc  ', details: 'ignored' })).toEqual({
      message: 'm',
      copyText: 'token=[REDACTED]',
      diagnosticsText: 'token=[REDACTED]',
      hasDiagnostics: true,
    });
    expect(buildErrorCopyPayload({ message: 'same', copyText: 'same' }).hasDiagnostics).toBe(false);
  });
});

describe('runtime diagnostics', () => {
  it('derives the status of an error that only says HTTP 429, without a cause', () => {
    expect(deriveRuntimeDiagnostics(new Error('Request failed: HTTP 429 Too Many Requests'))).toEqual({ status: 429 });
  });

  it('uses the message as cause when nothing else is known', () => {
    expect(deriveRuntimeDiagnostics(new Error('socket closed'))).toEqual({ cause: 'socket closed' });
  });

  it('prefers attached values and marks extension errors as extension-runtime', () => {
    const error = Object.assign(new Error('x'), {
      diagnostics: { stage: 'request', status: '502', extensionId: ' acme.deepl ' },
      code: 'E_UPSTREAM',
      raw: { code: 'ignored', status: 500 },
    });
    expect(deriveRuntimeDiagnostics(error, { commandId: 'translate' })).toEqual({
      extensionId: 'acme.deepl',
      source: 'extension-runtime',
      stage: 'request',
      status: 502,
      code: 'E_UPSTREAM',
      commandId: 'translate',
    });
  });

  it('reads diagnostics from any of the three properties, cleaned and cut', () => {
    expect(readRuntimeDiagnostics({ runtimeDiagnostics: { cause: 'x'.repeat(600), source: {} } })).toEqual({
      cause: `${'x'.repeat(500)}...`,
    });
    expect(readRuntimeDiagnostics({ diagnostic: { source: '  ' } })).toBeUndefined();
  });

  it('formats present fields in order, omitting given values', () => {
    expect(formatRuntimeDiagnostics({ cause: 'timeout', status: 504, source: 'http' }, ['timeout'])).toBe('Source: http\nStatus: 504');
  });

  it('builds the copy of a message with details and diagnostics', () => {
    const copy = buildErrorCopy({ message: 'Failed', detailsText: ' api_key: k ', diagnostics: { status: 401 } });
    expect(copy.copyText).toBe('Failed\n\napi_key: [REDACTED]\nStatus: 401');
  });
});
