// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setTransport, type HostTransport } from '../../host';
import { initDb, resetClientDbStateForTests } from '../../database/clientDb';
import { createSqlJsHost, type SqlJsHost } from '../../database/testing/sqlJsHost';
import { purgeExpiredExtensionStorage, registerDefaultMethods, setAudioPlayer } from './methods';
import type { RpcResponseMessage } from './protocol';
import { RpcDispatcher } from './rpc';

const INSTANCE = 'extension:community/sample.translate#a1';
const EXT = 'extension:community/sample.translate';
const SECRET = '0'.repeat(32);

let host: SqlJsHost;
let extraCalls: Array<{ cmd: string; args: Record<string, unknown> }>;

beforeEach(async () => {
  resetClientDbStateForTests();
  host = await createSqlJsHost();
  extraCalls = [];
  const base = host.transport;
  const transport: HostTransport = {
    ...base,
    invoke: async <T,>(cmd: string, args: Record<string, unknown>): Promise<T> => {
      if (cmd.startsWith('extension_') || cmd === 'open_external_url') {
        extraCalls.push({ cmd, args });
        if (cmd === 'extension_resolve_data_path') return `/data/plugins/${args.origin}/${args.localId}/${args.suffix}/${args.path}` as T;
        return 'file text' as T;
      }
      return base.invoke<T>(cmd, args);
    },
  };
  setTransport(transport);
  await initDb();
});

afterEach(() => {
  setTransport(null);
  setAudioPlayer(null);
});

function dispatcherWith(permissions: string[]) {
  const dispatcher = new RpcDispatcher((handle) => host.transport.invoke('client_sqlite_close', { db: handle }).then(() => undefined));
  registerDefaultMethods(dispatcher);
  dispatcher.attach(INSTANCE, SECRET, { extensionId: EXT, permissions, post: () => undefined });
  let id = 0;
  const call = async (method: string, params: unknown): Promise<RpcResponseMessage> => {
    let answer: RpcResponseMessage | null = null;
    await dispatcher.handle({ extensionId: INSTANCE, messageType: 'rpc-request', id: ++id, method, params, secret: SECRET }, (m) => (answer = m));
    return answer!;
  };
  return { dispatcher, call };
}

describe('extension storage', () => {
  it('keeps values per extension with size and expiry', async () => {
    const { call } = dispatcherWith(['storage']);
    expect((await call('storage.set', { key: 'a', value: { n: 1 } })).error).toBeUndefined();
    expect((await call('storage.get', { key: 'a' })).result).toEqual({ n: 1 });
    expect(host.sql('SELECT size, expires_at FROM extension_kv')).toEqual([{ expires_at: null, size: 7 }]);
    await call('storage.set', { key: 'old', value: 1, ttlSeconds: 1 });
    host.sql("UPDATE extension_kv SET expires_at = 1 WHERE key = 'old'");
    expect((await call('storage.get', { key: 'old' })).result).toBeNull();
    expect((await call('storage.keys', {})).result).toEqual(['a']);
    expect(await purgeExpiredExtensionStorage()).toBe(1);
    await call('storage.delete', { key: 'a' });
    expect(host.sql('SELECT key FROM extension_kv')).toEqual([]);
  });

  it('needs the storage permission', async () => {
    const { call } = dispatcherWith([]);
    expect((await call('storage.get', { key: 'a' })).error).toBe(`Extension ${INSTANCE} requires "storage" permission to call storage.get`);
  });
});

describe('extension files and databases', () => {
  it('reaches only the instance data folder', async () => {
    const { call } = dispatcherWith(['files']);
    expect((await call('files.readText', { path: 'dict/a.txt' })).result).toBe('file text');
    expect(extraCalls[0]).toEqual({ cmd: 'extension_file_read_text', args: { origin: 'community', localId: 'sample.translate', suffix: 'a1', path: 'dict/a.txt' } });
    for (const path of ['../x', '/etc/passwd', 'C:/x', 'a/../../b']) {
      expect((await call('files.readText', { path })).error).toBe(`Path must stay inside the extension's data folder: ${path}`);
    }
  });

  it('opens databases in the data folder, serves only its own handles and closes them at teardown', async () => {
    const { call, dispatcher } = dispatcherWith(['database']);
    const opened = await call('db.open', { name: 'words.db' });
    expect(opened.result).toBe('sqlite:/data/plugins/community/sample.translate/a1/words.db');
    const handle = opened.result as string;
    await call('db.execute', { handle, query: 'CREATE TABLE w (t TEXT)' });
    await call('db.execute', { handle, query: 'INSERT INTO w VALUES ($1)', values: ['hola'] });
    expect((await call('db.select', { handle, query: 'SELECT t FROM w' })).result).toEqual([{ t: 'hola' }]);
    expect((await call('db.select', { handle: 'sqlite:/profile/Velnor/data/velnor.db', query: 'SELECT 1' })).error).toBe(
      'Unknown database handle sqlite:/profile/Velnor/data/velnor.db',
    );
    expect((await call('db.open', { name: '../x.db' })).error).toBe('Invalid database file name: ../x.db');
    await dispatcher.teardown(INSTANCE);
    expect(host.calls.some((c) => c.cmd === 'client_sqlite_close' && c.args.db === handle)).toBe(true);
  });
});

describe('links and audio', () => {
  it('opens safe links with "open-url" and refuses blocked or unknown schemes', async () => {
    const { call } = dispatcherWith(['open-url']);
    expect((await call('openURL', { url: 'https://a.test/' })).error).toBeUndefined();
    expect(extraCalls).toEqual([{ cmd: 'open_external_url', args: { url: 'https://a.test/' } }]);
    expect((await call('openURL', { url: 'file:///etc/passwd' })).error).toBe('External URL rejected: blocked-scheme (file)');
    expect((await call('openURL', { url: 'ftp://a.test/' })).error).toBe('External URL rejected: scheme-not-allowed (ftp)');
  });

  it('needs "network" too for audio from a URL', async () => {
    const play = vi.fn(async () => undefined);
    setAudioPlayer({ play, stop: vi.fn() });
    const audioOnly = dispatcherWith(['audio']);
    expect((await audioOnly.call('audio.play', { kind: 'audio-url', url: 'https://a.test/x.mp3' })).error).toBe(
      `Extension ${INSTANCE} requires "network" permission to call audio.play`,
    );
    expect((await audioOnly.call('audio.play', { kind: 'audio-data', data: 'AAEC', mimeType: 'audio/wav' })).error).toBeUndefined();
    expect(play).toHaveBeenLastCalledWith({ kind: 'audio-bytes', bytes: new Uint8Array([0, 1, 2]), mimeType: 'audio/wav' }, { permissions: ['audio'] });
    expect((await audioOnly.call('audio.play', { kind: 'midi' })).error).toBe("audio.play('midi') is not implemented.");
    const both = dispatcherWith(['audio', 'network']);
    expect((await both.call('audio.play', { kind: 'audio-url', url: 'https://a.test/x.mp3' })).error).toBeUndefined();
    expect(play).toHaveBeenLastCalledWith({ kind: 'audio-url', url: 'https://a.test/x.mp3' }, { permissions: ['audio', 'network'] });
  });

  it('hands speech to the player with its voice settings, and nothing else', async () => {
    const play = vi.fn(async () => undefined);
    setAudioPlayer({ play, stop: vi.fn() });
    const { call } = dispatcherWith(['audio']);
    const speech = { kind: 'speech-synthesis', text: 'Hola', lang: 'es', voice: 'Flite', rate: 1.5, pitch: 'high', url: 'https://a.test/' };
    expect((await call('audio.play', speech)).error).toBeUndefined();
    expect(play).toHaveBeenLastCalledWith({ kind: 'speech-synthesis', text: 'Hola', lang: 'es', voice: 'Flite', rate: 1.5 }, { permissions: ['audio'] });
  });
});
