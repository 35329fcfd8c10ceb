// The host methods an extension may call besides `http.*`: its key-value
// storage, the files and databases of its own data folder, opening links,
// audio and the platform's voices. Each names the permission it needs.
import { getDb, SqliteDb } from '../../database';
import { invoke } from '../../host';
import { openExternalUrl } from '../../shell/external-url';
import { parseExtensionId } from '../manifest';
import type { RpcContext, RpcDispatcher, RpcMethod } from './rpc';

export interface AudioSource {
  kind: 'audio-url' | 'audio-bytes' | 'speech-synthesis';
  url?: string;
  /** Audio bytes: the bytes and their media type. */
  bytes?: Uint8Array;
  mimeType?: string;
  /** Speech synthesis: the text, its language, the voice and the voice settings. */
  text?: string;
  lang?: string;
  voice?: string;
  rate?: number;
  pitch?: number;
  volume?: number;
}

/** The sandbox's `audio-data` {data (base64), mimeType} is played as bytes. */
function decodeAudioData(data: string | undefined): Uint8Array {
  if (!data) return new Uint8Array();
  const binary = atob(data.includes(',') && data.startsWith('data:') ? data.slice(data.indexOf(',') + 1) : data);
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

export function audioSourceOf(p: Record<string, unknown>): AudioSource {
  const str = (key: string) => (typeof p[key] === 'string' ? (p[key] as string) : undefined);
  const num = (key: string) => (typeof p[key] === 'number' && Number.isFinite(p[key]) ? (p[key] as number) : undefined);
  switch (p.kind) {
    case 'speech-synthesis': {
      const source: AudioSource = { kind: 'speech-synthesis', text: str('text') ?? '' };
      for (const key of ['lang', 'voice'] as const) if (str(key) !== undefined) source[key] = str(key);
      for (const key of ['rate', 'pitch', 'volume'] as const) if (num(key) !== undefined) source[key] = num(key);
      return source;
    }
    case 'audio-url':
      return { kind: 'audio-url', url: str('url') };
    case 'audio-data':
      return { kind: 'audio-bytes', bytes: decodeAudioData(str('data')), mimeType: str('mimeType') ?? 'application/octet-stream' };
    default:
      throw new Error(`audio.play('${String(p.kind)}') is not implemented.`);
  }
}

export interface TtsVoice {
  voiceURI: string;
  name: string;
  lang: string;
  default: boolean;
  localService?: boolean;
}

/** The audio player of the media module; plugged in at start-up. */
export interface AudioPlayer {
  play(source: AudioSource, options: { permissions: readonly string[] }): Promise<void>;
  stop(): Promise<void> | void;
  listVoices?(): Promise<TtsVoice[]>;
}

let audioPlayer: AudioPlayer | null = null;
export function setAudioPlayer(player: AudioPlayer | null): void {
  audioPlayer = player;
}

/** Stops whatever an extension made play (a cancelled invocation). */
export function stopExtensionAudio(): void {
  void Promise.resolve(audioPlayer?.stop()).catch(() => {});
}

/** Where the instance's data folder lives, in the terms of the extension file commands. */
export function dataFolderOf(context: RpcContext): { origin: string; localId: string; suffix: string } {
  const parsed = parseExtensionId(context.extensionId);
  const hash = context.instanceId.lastIndexOf('#');
  if (!parsed || hash < 0) throw new Error(`Instance ${context.instanceId} has no data folder`);
  return { origin: parsed.origin, localId: parsed.localId, suffix: context.instanceId.slice(hash + 1) };
}

function args(params: unknown): Record<string, unknown> {
  return params && typeof params === 'object' && !Array.isArray(params) ? (params as Record<string, unknown>) : {};
}

function text(params: unknown, key: string): string {
  const value = args(params)[key];
  if (typeof value !== 'string' || value === '') throw new Error(`Missing text argument "${key}"`);
  return value;
}

/** A path inside the data folder: relative, without "..", without a drive or scheme. */
function relativePath(params: unknown, key = 'path'): string {
  const value = args(params)[key];
  const path = typeof value === 'string' ? value : '';
  if (path.startsWith('/') || path.startsWith('\\') || /^[A-Za-z]:/.test(path) || path.split(/[\\/]/).includes('..')) {
    throw new Error(`Path must stay inside the extension's data folder: ${path}`);
  }
  return path;
}

function fileCommand(command: string, extra: (params: unknown) => Record<string, unknown>): RpcMethod {
  return {
    permission: 'files',
    handler: (params, context) => invoke(command, { ...dataFolderOf(context), ...extra(params) }),
  };
}

const MAX_STORAGE_VALUE_BYTES = 1024 * 1024;
const nowSeconds = () => Math.floor(Date.now() / 1000);

const storageMethods: Record<string, RpcMethod> = {
  'storage.get': {
    permission: 'storage',
    handler: async (params, context) => {
      const rows = await getDb().select<{ value: string; expires_at: number | null }>(
        'SELECT value, expires_at FROM extension_kv WHERE extension_id = $1 AND key = $2',
        [context.extensionId, text(params, 'key')],
      );
      const row = rows[0];
      if (!row || (row.expires_at !== null && row.expires_at <= nowSeconds())) return null;
      return JSON.parse(row.value);
    },
  },
  'storage.set': {
    permission: 'storage',
    handler: async (params, context) => {
      const { value, ttlSeconds } = args(params);
      const json = JSON.stringify(value ?? null);
      const size = new TextEncoder().encode(json).length;
      if (size > MAX_STORAGE_VALUE_BYTES) throw new Error(`Storage value too large: ${size} bytes`);
      const expiresAt = typeof ttlSeconds === 'number' && ttlSeconds > 0 ? nowSeconds() + Math.ceil(ttlSeconds) : null;
      await getDb().execute(
        'INSERT INTO extension_kv (extension_id, key, value, size, expires_at) VALUES ($1, $2, $3, $4, $5) ' +
          'ON CONFLICT (extension_id, key) DO UPDATE SET value = excluded.value, size = excluded.size, expires_at = excluded.expires_at',
        [context.extensionId, text(params, 'key'), json, size, expiresAt],
      );
      return null;
    },
  },
  'storage.delete': {
    permission: 'storage',
    handler: async (params, context) => {
      await getDb().execute('DELETE FROM extension_kv WHERE extension_id = $1 AND key = $2', [context.extensionId, text(params, 'key')]);
      return null;
    },
  },
  'storage.keys': {
    permission: 'storage',
    handler: async (_params, context) => {
      const rows = await getDb().select<{ key: string }>(
        'SELECT key FROM extension_kv WHERE extension_id = $1 AND (expires_at IS NULL OR expires_at > $2) ORDER BY key',
        [context.extensionId, nowSeconds()],
      );
      return rows.map((r) => r.key);
    },
  },
};

/** Deletes every expired storage entry of every extension. */
export async function purgeExpiredExtensionStorage(): Promise<number> {
  const result = await getDb().execute('DELETE FROM extension_kv WHERE expires_at IS NOT NULL AND expires_at <= $1', [nowSeconds()]);
  return result.rowsAffected;
}

const fileMethods: Record<string, RpcMethod> = {
  'files.readText': fileCommand('extension_file_read_text', (p) => ({ path: relativePath(p) })),
  'files.read': fileCommand('extension_file_read', (p) => ({ path: relativePath(p) })),
  'files.writeText': fileCommand('extension_file_write_text', (p) => ({ path: relativePath(p), text: String(args(p).text ?? '') })),
  'files.write': fileCommand('extension_file_write', (p) => ({ path: relativePath(p), data: Array.isArray(args(p).data) ? args(p).data : [] })),
  'files.list': fileCommand('extension_file_read_directory', (p) => ({ path: relativePath(p) })),
  'files.stat': fileCommand('extension_stat_data_path', (p) => ({ path: relativePath(p) })),
  'files.mkdir': fileCommand('extension_file_create_directory', (p) => ({ path: relativePath(p) })),
  'files.delete': fileCommand('extension_file_delete', (p) => ({ path: relativePath(p), recursive: args(p).recursive === true })),
  'files.rename': fileCommand('extension_file_rename', (p) => ({ source: relativePath(p, 'source'), target: relativePath(p, 'target'), overwrite: args(p).overwrite === true })),
  'files.copy': fileCommand('extension_file_copy', (p) => ({ source: relativePath(p, 'source'), target: relativePath(p, 'target'), overwrite: args(p).overwrite === true })),
};

function ownedDatabase(params: unknown, context: RpcContext): SqliteDb {
  const handle = text(params, 'handle');
  if (!context.ownsDatabase(handle)) throw new Error(`Unknown database handle ${handle}`);
  return new SqliteDb(handle);
}

const databaseMethods: Record<string, RpcMethod> = {
  'db.open': {
    permission: 'database',
    handler: async (params, context) => {
      const name = text(params, 'name');
      if (!/^[A-Za-z0-9_.-]+\.(db|sqlite|sqlite3)$/.test(name)) throw new Error(`Invalid database file name: ${name}`);
      const path = await invoke<string>('extension_resolve_data_path', { ...dataFolderOf(context), path: name });
      const db = await SqliteDb.load(`sqlite:${path}${args(params).readOnly === true ? '?mode=ro' : ''}`);
      context.trackDatabase(db.db);
      return db.db;
    },
  },
  'db.select': {
    permission: 'database',
    handler: (params, context) => ownedDatabase(params, context).select(text(params, 'query'), (args(params).values as unknown[]) ?? []),
  },
  'db.execute': {
    permission: 'database',
    handler: (params, context) => ownedDatabase(params, context).execute(text(params, 'query'), (args(params).values as unknown[]) ?? []),
  },
  'db.close': {
    permission: 'database',
    handler: async (params, context) => {
      const db = ownedDatabase(params, context);
      context.forgetDatabase(db.db);
      return db.close();
    },
  },
};

const platformMethods: Record<string, RpcMethod> = {
  openURL: {
    permission: 'open-url',
    handler: async (params, context) => {
      await openExternalUrl(text(params, 'url'), { permissions: context.permissions, requireOpenUrlPermission: true });
      return null;
    },
  },
  'audio.play': {
    permission: (params) => (args(params).kind === 'audio-url' ? ['audio', 'network'] : ['audio']),
    handler: async (params, context) => {
      if (!audioPlayer) throw new Error('Audio playback is not available');
      await audioPlayer.play(audioSourceOf(args(params)), { permissions: context.permissions });
      return null;
    },
  },
  'audio.stop': {
    permission: 'audio',
    handler: async () => {
      await audioPlayer?.stop();
      return null;
    },
  },
  'platform.ttsVoices': {
    permission: 'tts',
    handler: async () => {
      const voices = audioPlayer?.listVoices ? await audioPlayer.listVoices() : [];
      return voices.map((v) => ({ name: v.name, lang: v.lang, default: v.default, local: v.localService ?? true, voiceURI: v.voiceURI }));
    },
  },
};

/** Fills a method table with everything but the network methods. */
export function registerDefaultMethods(dispatcher: RpcDispatcher): void {
  dispatcher.registerMethods({ ...storageMethods, ...fileMethods, ...databaseMethods, ...platformMethods });
}

/** Closes a database an instance left open. */
export async function closeExtensionDatabase(handle: string): Promise<void> {
  await new SqliteDb(handle).close();
}
