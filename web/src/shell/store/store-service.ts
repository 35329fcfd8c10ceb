// The host's store service as the store layer sees it: one open store object
// per file, shared by every window, reached through "plugin:store|…" calls,
// and its `store://change` event.
import { invoke, listen } from '../../host';

export const STORE_CHANGE_EVENT = 'store://change';

export interface StoreChange {
  resourceId: number;
  key: string;
  exists: boolean;
  value?: unknown;
}

export interface StoreServiceClient {
  /** Opens (or reuses) the store of an absolute file path; answers its resource id. */
  load(path: string): Promise<number>;
  /** The stored member, or undefined when the file has no such member. */
  get(rid: number, key: string): Promise<unknown>;
  /** With `lock`, refused once that token no longer holds the file's mutation lock. */
  set(rid: number, key: string, value: unknown, lock?: string): Promise<void>;
  /** Removes a member; answers whether it existed. */
  delete(rid: number, key: string, lock?: string): Promise<boolean>;
  /**
   * Waits for the file's mutation lock, shared by every window of the program;
   * answers its token. A holder past its lease loses the lock to the next window.
   */
  lock(rid: number): Promise<string>;
  /** Gives the lock back; false when its lease was already taken back. */
  unlock(rid: number, token: string): Promise<boolean>;
  /** Every member of the file, in the store's order. */
  entries(rid: number): Promise<Array<[string, unknown]>>;
  /** Writes the store object to its file. */
  save(rid: number): Promise<void>;
  /** Follows every change of every open store; answers the unsubscribe function. */
  onChange(handler: (change: StoreChange) => void): Promise<() => void>;
}

type InvokeFn = <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;
type ListenFn = <T>(event: string, handler: (event: { event: string; payload: T }) => void) => Promise<() => void>;

/** A store-service client over an invoke and a listen function (automatic saving off, no defaults). */
export function createStoreServiceClient(call: InvokeFn, follow: ListenFn): StoreServiceClient {
  return {
    load: (path) => call<number>('plugin:store|load', { path, options: { defaults: {}, autoSave: false } }),
    async get(rid, key) {
      const [value, exists] = await call<[unknown, boolean]>('plugin:store|get', { rid, key });
      return exists ? value : undefined;
    },
    async set(rid, key, value, lock) {
      await call('plugin:store|set', lock === undefined ? { rid, key, value } : { rid, key, value, lock });
    },
    delete: (rid, key, lock) => call<boolean>('plugin:store|delete', lock === undefined ? { rid, key } : { rid, key, lock }),
    lock: (rid) => call<string>('plugin:store|lock', { rid }),
    unlock: (rid, token) => call<boolean>('plugin:store|unlock', { rid, token }),
    entries: (rid) => call<Array<[string, unknown]>>('plugin:store|entries', { rid }),
    async save(rid) {
      await call('plugin:store|save', { rid });
    },
    onChange: (handler) => follow<StoreChange>(STORE_CHANGE_EVENT, (event) => handler(event.payload)),
  };
}

/** The store service of this page, reached through the host API. */
export const hostStoreService: StoreServiceClient = createStoreServiceClient(
  (cmd, args) => invoke(cmd, args),
  (event, handler) => listen(event, handler),
);

/** Absolute path of a store file in the config folder. */
export function storeFilePath(fileName: string): Promise<string> {
  return invoke<string>('get_client_store_file_path', { fileName });
}
