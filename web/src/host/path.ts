// The host's path service (`plugin:path|…`): POSIX path arithmetic and the
// named folders. Calls that have no answer (the file name of "/", the
// extension of "notes") reject with the host's message.
import { transport } from './transport';

/**
 * Folders a page may name. The app folders are the program's own storage
 * layout; the rest are the user's (XDG) folders.
 */
export const DIRECTORIES = [
  'appConfig',
  'appData',
  'appLocalData',
  'appCache',
  'appLog',
  'home',
  'temp',
  'download',
  'document',
  'desktop',
  'picture',
  'audio',
  'video',
  'cache',
  'config',
  'data',
  'runtime',
] as const;

export type BaseDirectory = (typeof DIRECTORIES)[number];

function call<T>(command: string, args: Record<string, unknown>): Promise<T> {
  return transport().invoke<T>(`plugin:path|${command}`, args);
}

/** Last component of `path`; `ext` is cut off its end when given and present. */
export function basename(path: string, ext?: string): Promise<string> {
  return call('basename', ext === undefined ? { path } : { path, ext });
}

export function dirname(path: string): Promise<string> {
  return call('dirname', { path });
}

/** The extension without its dot ("txt"). */
export function extname(path: string): Promise<string> {
  return call('extname', { path });
}

export function isAbsolute(path: string): Promise<boolean> {
  return call('is_absolute', { path });
}

export function join(...paths: string[]): Promise<string> {
  return call('join', { paths });
}

export function normalize(path: string): Promise<string> {
  return call('normalize', { path });
}

/** Resolves right to left until a path is absolute, against the program's working folder. */
export function resolve(...paths: string[]): Promise<string> {
  return call('resolve', { paths });
}

/**
 * The named folder, or `path` inside it. `path` must be relative and stay in
 * the folder (no climbing out with "..").
 */
export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return call('resolve_directory', path === undefined ? { directory } : { directory, path });
}

/**
 * The URL under which a page shows a local file (capture images, OCR history
 * pictures): the host serves it from the folders it allows, nothing else.
 */
export function convertFileSrc(filePath: string): string {
  return `velnor-asset://localhost/${encodeURIComponent(filePath)}`;
}
