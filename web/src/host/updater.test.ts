// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { fakeTransport } from './fakeTransport';
import { setTransport } from './transport';
import { check, directUpdaterCheck, DOWNLOAD_PROGRESS_EVENT, type DownloadEvent } from './updater';

afterEach(() => setTransport(null));

const offered = {
  rid: 7,
  currentVersion: '0.3.0',
  version: '0.4.0',
  date: '2026-12-01T10:00:00Z',
  body: null,
  rawJson: { version: '0.4.0' },
};

describe('updater', () => {
  it('sends the direct check request and wraps the answer', async () => {
    const host = fakeTransport((cmd) => (cmd === 'direct_updater_check' ? offered : null));
    setTransport(host);
    const request = {
      platform: 'linux',
      track: 'stable',
      endpoints: ['https://h/updates/linux/direct/stable/from/{{current_version}}.json', 'https://h/updates/linux/direct/stable/latest.json'],
    } as const;
    const update = await directUpdaterCheck({ ...request, endpoints: [...request.endpoints] });
    expect(host.calls).toEqual([{ cmd: 'direct_updater_check', args: { request } }]);
    expect(update).toMatchObject({ rid: 7, available: true, version: '0.4.0', body: null, rawJson: { version: '0.4.0' } });
    setTransport(fakeTransport(() => null));
    await expect(directUpdaterCheck({ ...request, endpoints: [...request.endpoints] })).resolves.toBeNull();
  });

  it('downloads with progress of its own update, then installs the kept package', async () => {
    const host = fakeTransport((cmd, args) => {
      if (cmd === 'plugin:updater|check') return offered;
      if (cmd === 'plugin:updater|download') {
        host.fire(DOWNLOAD_PROGRESS_EVENT, { rid: 99, event: 'Started', data: { contentLength: 1 } });
        host.fire(DOWNLOAD_PROGRESS_EVENT, { rid: args.rid, event: 'Started', data: { contentLength: 10 } });
        host.fire(DOWNLOAD_PROGRESS_EVENT, { rid: args.rid, event: 'Progress', data: { chunkLength: 10 } });
        host.fire(DOWNLOAD_PROGRESS_EVENT, { rid: args.rid, event: 'Finished', data: {} });
        return 8;
      }
      return null;
    });
    setTransport(host);
    const update = await check({ headers: { 'X-Channel': 'direct' }, timeout: 5000 });
    await expect(update!.install()).rejects.toThrow('Update.install called before Update.download');
    const events: DownloadEvent[] = [];
    await update!.download((e) => events.push(e), { headers: [['A', 'b']] });
    expect(events.map((e) => e.event)).toEqual(['Started', 'Progress', 'Finished']);
    expect(host.listenerCount(DOWNLOAD_PROGRESS_EVENT)).toBe(0);
    await update!.install();
    await update!.close();
    expect(host.calls).toEqual([
      { cmd: 'plugin:updater|check', args: { headers: [['X-Channel', 'direct']], timeout: 5000 } },
      { cmd: 'plugin:updater|download', args: { rid: 7, headers: [['A', 'b']] } },
      { cmd: 'plugin:updater|install', args: { updateRid: 7, bytesRid: 8 } },
      { cmd: 'plugin:resources|close', args: { rid: 7 } },
    ]);
  });

  it('passes host refusals through', async () => {
    setTransport(fakeTransport((cmd) => (cmd === 'plugin:updater|download_and_install' ? new Error('updater public key is not configured') : offered)));
    const update = await check();
    await expect(update!.downloadAndInstall()).rejects.toBe('updater public key is not configured');
  });
});
