// Test harness: a loopback HTTP server that records each request and answers
// it from the test's reply function (a body may come in several chunks).
import { readFileSync } from 'node:fs';
import { createServer, type IncomingHttpHeaders } from 'node:http';
import { join } from 'node:path';

export interface StubRequest {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
}

export interface StubReply {
  status?: number;
  headers?: Record<string, string>;
  body?: string;
  chunks?: Array<string | Uint8Array>;
}

export interface StubServer {
  url: string;
  requests: StubRequest[];
  close(): Promise<void>;
}

/** A recorded service answer: tests/fixtures/extensions/<name>/<case>.json. */
export function fixtureReply(name: string, fixture: string): StubReply {
  const path = join(import.meta.dirname, '../../../../../tests/fixtures/extensions', name, `${fixture}.json`);
  const { status, body } = JSON.parse(readFileSync(path, 'utf8')) as { status: number; body: unknown };
  return { status, body: typeof body === 'string' ? body : JSON.stringify(body) };
}

export async function startStub(reply: (request: StubRequest) => StubReply): Promise<StubServer> {
  const requests: StubRequest[] = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += String(chunk)));
    req.on('end', () => {
      const request = { method: req.method ?? '', url: req.url ?? '', headers: req.headers, body };
      requests.push(request);
      const answer = reply(request);
      res.writeHead(answer.status ?? 200, { 'content-type': 'application/json', ...answer.headers });
      for (const chunk of answer.chunks ?? []) res.write(chunk);
      res.end(answer.body ?? '');
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as { port: number };
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
