// @vitest-environment node
// The report upload against a loopback HTTP server standing in for the
// maker's web service.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { gunzipSync } from 'node:zlib';
import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { joinApiUrl } from '../build-settings';
import {
  UserReportServiceError,
  isUserReportResponse,
  prepareAttachments,
  submitUserReport,
  type UserReportDeps,
} from './user-report-service';

interface Received {
  method: string;
  url: string;
  contentType: string | undefined;
  raw: string;
}

let server: Server;
let base: string;
let received: Received[];
let answer: (req: IncomingMessage, res: ServerResponse) => void;

const STORED = { ok: true, reportId: 'r-1', diagnostics: { status: 'stored' }, attachments: { status: 'not_provided' } };

function replyJson(status: number, body: unknown) {
  return (_req: IncomingMessage, res: ServerResponse) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };
}

beforeEach(async () => {
  received = [];
  answer = replyJson(200, STORED);
  server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      received.push({ method: req.method ?? '', url: req.url ?? '', contentType: req.headers['content-type'], raw: Buffer.concat(chunks).toString('utf8') });
      answer(req, res);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterEach(async () => {
  server.closeAllConnections();
  await new Promise<void>((resolve) => server.close(() => resolve()));
});

function deps(overrides: Partial<UserReportDeps> = {}, local: Record<string, unknown> = {}): UserReportDeps {
  return {
    invoke: async <T,>(cmd: string) => {
      if (cmd !== 'collect_user_report_bundle') throw new Error(`unexpected ${cmd}`);
      return {
        sections: [
          { name: 'Velnor.log', content: 'INFO start\nWARN request https://x.test/t?api_key=sk-live-123456 failed\n', truncated: true },
          { name: '  ', content: 'dropped: empty name', truncated: false },
        ],
        totalBytes: 10,
      } as T;
    },
    fetch: (url, init) => fetch(url, init),
    appVersion: async () => '0.3.0',
    apiBaseUrl: () => base,
    locale: () => 'ja',
    localGet: (key) => local[key] ?? null,
    localSet: async (key, value) => {
      local[key] = value;
    },
    randomUUID: () => '00000000-0000-4000-8000-000000000001',
    ...overrides,
  };
}

describe('submitUserReport', () => {
  it('posts the report with redacted, compressed diagnostics', async () => {
    const local: Record<string, unknown> = {};
    const response = await submitUserReport({ category: 'bug', message: '  It broke  ', includeDiagnostics: true, attachments: [] }, deps({}, local));
    expect(response.reportId).toBe('r-1');
    expect(received).toHaveLength(1);
    const [request] = received;
    expect(request.method).toBe('POST');
    expect(request.url).toBe('/api/v1/user-reports');
    expect(request.contentType).toBe('application/json');
    const body = JSON.parse(request.raw);
    expect(Object.keys(body)).toEqual(['category', 'message', 'appVersion', 'platform', 'locale', 'anonymousInstallId', 'diagnostics']);
    expect(body).toMatchObject({ category: 'bug', message: 'It broke', appVersion: '0.3.0', platform: 'linux', locale: 'ja' });
    expect(body.anonymousInstallId).toBe('00000000-0000-4000-8000-000000000001');
    expect(local['local.app.anonymousInstallId']).toBe(body.anonymousInstallId);

    const gz = Buffer.from(body.diagnostics.contentBase64, 'base64');
    expect(Object.keys(body.diagnostics)).toEqual(['contentBase64', 'compressedByteSize', 'uncompressedByteSize', 'sha256Hex']);
    expect(body.diagnostics.compressedByteSize).toBe(gz.length);
    expect(body.diagnostics.sha256Hex).toBe(createHash('sha256').update(gz).digest('hex'));
    const plain = gunzipSync(gz);
    expect(body.diagnostics.uncompressedByteSize).toBe(plain.length);
    const diagnostics = JSON.parse(plain.toString('utf8'));
    expect(diagnostics.schemaVersion).toBe(1);
    expect(diagnostics.sections).toHaveLength(1);
    expect(diagnostics.sections[0].name).toBe('Velnor.log');
    expect(diagnostics.sections[0].truncated).toBe(true);
    expect(diagnostics.sections[0].content).toContain('api_key=[redacted]');
    expect(diagnostics.sections[0].content).not.toContain('sk-live-123456');
  });

  it('keeps a stored install id and sends no diagnostics when there is no log text', async () => {
    const noLogs = deps(
      { invoke: async <T,>() => ({ sections: [], totalBytes: 0 }) as T },
      { 'local.app.anonymousInstallId': 'kept-id' },
    );
    answer = replyJson(200, { ...STORED, diagnostics: { status: 'not_provided' } });
    const response = await submitUserReport({ category: 'other', message: 'hi', includeDiagnostics: true, attachments: [] }, noLogs);
    const body = JSON.parse(received[0].raw);
    expect(body.anonymousInstallId).toBe('kept-id');
    expect(body).not.toHaveProperty('diagnostics');
    expect(response.diagnostics.status).toBe('not_provided');
  });

  it('sends without logs when the host cannot collect them', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failing = deps({ invoke: async () => Promise.reject('LOCALAPPDATA is not set') });
    await submitUserReport({ category: 'bug', message: 'x', includeDiagnostics: true, attachments: [] }, failing);
    expect(JSON.parse(received[0].raw)).not.toHaveProperty('diagnostics');
    expect(warn).toHaveBeenCalledWith('[user-report] failed to prepare diagnostics; submitting feedback without logs', 'LOCALAPPDATA is not set');
    warn.mockRestore();
  });

  it('uses a transient install id when it cannot be stored', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await submitUserReport(
      { category: 'bug', message: 'x', includeDiagnostics: false, attachments: [] },
      deps({ localSet: async () => Promise.reject(new Error('read-only')) }),
    );
    expect(JSON.parse(received[0].raw).anonymousInstallId).toBe('00000000-0000-4000-8000-000000000001');
    expect(warn.mock.calls[0][0]).toBe('[user-report] failed to persist anonymous install id; using transient id');
    warn.mockRestore();
  });

  it('sends screenshots with their hashes', async () => {
    const bytes = new Uint8Array([137, 80, 78, 71, 1, 2, 3]);
    answer = replyJson(200, { ...STORED, attachments: { status: 'stored', count: 1 } });
    await submitUserReport(
      { category: 'bug', message: 'x', includeDiagnostics: false, attachments: [{ fileName: ' shot.png ', contentType: 'image/png', bytes }] },
      deps(),
    );
    const body = JSON.parse(received[0].raw);
    expect(body.attachments).toEqual([
      {
        contentBase64: Buffer.from(bytes).toString('base64'),
        contentType: 'image/png',
        byteSize: 7,
        sha256Hex: createHash('sha256').update(bytes).digest('hex'),
        fileName: 'shot.png',
      },
    ]);
  });

  it.each([
    ['an extra diagnostics key', 200, { ...STORED, diagnostics: { status: 'stored', reason: 'x' } }, 'User report API response shape is invalid.'],
    ['a count out of range', 200, { ...STORED, attachments: { status: 'stored', count: 4 } }, 'User report API response shape is invalid.'],
    ['an unknown rejection reason', 200, { ...STORED, diagnostics: { status: 'rejected', reason: 'nope' } }, 'User report API response shape is invalid.'],
    ['ok other than true', 200, { ...STORED, ok: 'yes' }, 'User report API response shape is invalid.'],
    ['a body that is not JSON', 200, '<html>', 'User report API returned invalid JSON.'],
    ['an HTTP error', 503, { error: 'busy' }, 'User report upload failed with HTTP 503.'],
  ])('refuses %s', async (_name, status, body, message) => {
    answer = replyJson(status, body);
    const error = await submitUserReport({ category: 'bug', message: 'x', includeDiagnostics: false, attachments: [] }, deps()).catch(
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(UserReportServiceError);
    expect((error as UserReportServiceError).message).toBe(message);
    expect((error as UserReportServiceError).status).toBe(status);
  });

  it('gives up after the time-out', async () => {
    answer = () => {}; // never answers
    const error = await submitUserReport(
      { category: 'bug', message: 'x', includeDiagnostics: false, attachments: [] },
      deps({ timeoutMs: 200 }),
    ).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(UserReportServiceError);
    expect((error as Error).message).toBe('User report upload timed out.');
  });

  it('reports a failed connection', async () => {
    const error = await submitUserReport(
      { category: 'bug', message: 'x', includeDiagnostics: false, attachments: [] },
      deps({ apiBaseUrl: () => 'http://127.0.0.1:9' }),
    ).catch((e: unknown) => e);
    expect((error as Error).message).toBe('User report upload failed.');
  });
});

describe('report pieces', () => {
  it('accepts the rejected statuses with a known reason', () => {
    expect(isUserReportResponse({ ok: true, reportId: 'a', diagnostics: { status: 'rejected', reason: 'invalid_gzip' }, attachments: { status: 'rejected', reason: 'total_too_large' } })).toBe(true);
    expect(isUserReportResponse({ ...STORED, reportId: '' })).toBe(false);
  });

  it.each([
    [4, 'image/png', 1, 'Too many user report attachments.'],
    [1, 'image/gif', 1, 'Unsupported user report attachment type.'],
    [1, 'image/png', 5_242_881, 'User report attachment is too large.'],
    [3, 'image/png', 4_000_000, 'User report attachments are too large.'],
  ])('refuses %i attachment(s) of %s with %i bytes', async (count, contentType, size, message) => {
    const attachments = Array.from({ length: count }, () => ({ fileName: 'a', contentType, bytes: new Uint8Array(size) }));
    await expect(prepareAttachments(attachments)).rejects.toThrow(message);
  });

  it('cuts and redacts attachment names and drops empty ones', async () => {
    const long = `${'n'.repeat(200)}.png`;
    const [first, second] = (await prepareAttachments([
      { fileName: long, contentType: 'image/png', bytes: new Uint8Array(1) },
      { fileName: '   ', contentType: 'image/webp', bytes: new Uint8Array(1) },
    ]))!;
    expect(first.fileName).toHaveLength(160);
    expect(second).not.toHaveProperty('fileName');
  });

  it('encodes Base64 like the standard encoder', async () => {
    const { toBase64 } = await import('./user-report-service');
    for (const length of [0, 1, 2, 3, 4, 5, 30_000]) {
      const bytes = Uint8Array.from({ length }, (_, i) => (i * 131 + 7) & 255);
      expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    }
  });

  it('joins paths inside the API origin only', () => {
    expect(joinApiUrl('http://127.0.0.1:8787', '/api/v1/user-reports')).toBe('http://127.0.0.1:8787/api/v1/user-reports');
    expect(joinApiUrl('https://api.example.test/base/', '/api/v1/x')).toBe('https://api.example.test/base/api/v1/x');
    expect(() => joinApiUrl('https://api.example.test', 'https://elsewhere.test/x')).toThrow();
  });
});
