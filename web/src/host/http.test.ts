// The host-backed fetch against a fake transport that plays the HTTP service.
import { afterEach, describe, expect, it } from 'vitest';
import { fetch } from './http';
import { setTransport, type HostTransport } from './transport';

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown | Promise<unknown>;

// Records every call; answers `plugin:http|NAME` from `answers[NAME]`.
function fakeHost(answers: Record<string, Answer>) {
  const calls: Call[] = [];
  const t: HostTransport = {
    async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
      calls.push({ cmd, args });
      const name = cmd.replace('plugin:http|', '');
      const answer = answers[name];
      if (!answer) return null as T;
      return (await answer(args)) as T;
    },
    listen: async () => () => undefined,
    emit: async () => undefined,
    windowLabel: () => 'main',
  };
  setTransport(t);
  return { calls, names: () => calls.map((c) => c.cmd.replace('plugin:http|', '')) };
}

const head = (extra: Record<string, unknown> = {}) => ({
  status: 200,
  statusText: 'OK',
  url: 'https://example.com/final',
  headers: [
    ['content-type', 'text/plain'],
    ['x-a', '1'],
    ['x-a', '2'],
  ],
  rid: 7,
  ...extra,
});

// Hands out the given pieces, then the end marker.
function pieces(...chunks: number[][]): Answer {
  const queue = [...chunks.map((c) => [...c, 0]), [1]];
  return () => queue.shift() ?? Promise.reject('resource id 7 is invalid');
}

afterEach(() => setTransport(null));

describe('fetch through the host', () => {
  it('sends the request record and builds a Response from the head and the pieces', async () => {
    const host = fakeHost({ fetch: () => 3, fetch_send: () => head(), fetch_read_body: pieces([104, 105], [], [33]) });
    const response = await fetch('https://example.com/start', {
      method: 'POST',
      headers: { 'X-Custom': 'v', origin: '' },
      body: 'hey',
      connectTimeout: 10000,
    });
    expect(host.calls[0].args).toEqual({
      clientConfig: {
        method: 'POST',
        url: 'https://example.com/start',
        headers: [
          ['content-type', 'text/plain;charset=UTF-8'],
          ['origin', ''],
          ['x-custom', 'v'],
        ],
        data: [104, 101, 121],
        connectTimeout: 10000,
      },
    });
    expect(host.calls[1].args).toEqual({ rid: 3 });
    expect(response.status).toBe(200);
    expect(response.statusText).toBe('OK');
    expect(response.url).toBe('https://example.com/final');
    expect(response.headers.get('x-a')).toBe('1, 2');
    expect(await response.text()).toBe('hi!');
    expect(host.names()).toEqual(['fetch', 'fetch_send', 'fetch_read_body', 'fetch_read_body', 'fetch_read_body', 'fetch_read_body']);
  });

  it('sends no data for an empty body, and no body for 204', async () => {
    const host = fakeHost({ fetch: () => 1, fetch_send: () => head({ status: 204, statusText: 'No Content' }) });
    const response = await fetch('https://example.com/', { method: 'PUT', body: '' });
    expect((host.calls[0].args.clientConfig as { data: unknown }).data).toBeNull();
    expect(response.body).toBeNull();
    expect(host.names()).toEqual(['fetch', 'fetch_send', 'fetch_cancel_body']);
  });

  it('reads only as the page pulls and cancels the host body when the page stops', async () => {
    const host = fakeHost({ fetch: () => 1, fetch_send: () => head(), fetch_read_body: pieces([1], [2]) });
    const response = await fetch('https://example.com/');
    const reader = response.body!.getReader();
    expect(host.names()).not.toContain('fetch_read_body');
    expect((await reader.read()).value).toEqual(new Uint8Array([1]));
    await reader.cancel();
    expect(host.names().slice(-1)).toEqual(['fetch_cancel_body']);
    expect(host.calls.at(-1)!.args).toEqual({ rid: 7 });
  });

  it('fails the body with the host error of a read', async () => {
    const host = fakeHost({
      fetch: () => 1,
      fetch_send: () => head(),
      fetch_read_body: () => Promise.reject('error reading response body: Failure when receiving data'),
    });
    const response = await fetch('https://example.com/');
    await expect(response.text()).rejects.toThrow('error reading response body: Failure when receiving data');
    expect(host.names().slice(-1)).toEqual(['fetch_cancel_body']);
  });

  it('rejects a send failure with the host text', async () => {
    fakeHost({ fetch: () => 1, fetch_send: () => Promise.reject('error sending request: Timeout was reached') });
    await expect(fetch('https://example.com/')).rejects.toThrow('error sending request: Timeout was reached');
  });

  it('rejects a URL the host refuses without sending', async () => {
    const host = fakeHost({ fetch: () => Promise.reject('scheme ftp not supported') });
    await expect(fetch('ftp://example.com/x')).rejects.toThrow('scheme ftp not supported');
    expect(host.names()).toEqual(['fetch']);
  });

  it('aborting while sending cancels the request', async () => {
    const controller = new AbortController();
    let failSend: (reason: unknown) => void = () => undefined;
    const host = fakeHost({
      fetch: () => 5,
      fetch_send: () => new Promise((_, reject) => (failSend = reject)),
      fetch_cancel: () => {
        failSend('request canceled');
        return null;
      },
    });
    const pending = fetch('https://example.com/', { signal: controller.signal });
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(host.calls.find((c) => c.cmd === 'plugin:http|fetch_cancel')!.args).toEqual({ rid: 5 });
  });

  it('aborting while the body is read errors the stream and cancels the host body', async () => {
    const controller = new AbortController();
    const host = fakeHost({ fetch: () => 1, fetch_send: () => head(), fetch_read_body: pieces([1], [2]) });
    const response = await fetch('https://example.com/', { signal: controller.signal });
    const reader = response.body!.getReader();
    await reader.read();
    controller.abort();
    await expect(reader.read()).rejects.toMatchObject({ name: 'AbortError' });
    expect(host.names()).toContain('fetch_cancel_body');
  });

  it('does not call the host at all for an already aborted signal', async () => {
    const host = fakeHost({});
    await expect(fetch('https://example.com/', { signal: AbortSignal.abort() })).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(host.calls).toEqual([]);
  });

  it('refuses a bad end marker', async () => {
    fakeHost({ fetch: () => 1, fetch_send: () => head(), fetch_read_body: () => [9, 7] });
    const response = await fetch('https://example.com/');
    await expect(response.text()).rejects.toThrow('invalid body chunk marker: 7');
  });
});
