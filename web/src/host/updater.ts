// The host's updater service (`plugin:updater|…`, main window only) and the
// host command `direct_updater_check`. An offered update is a resource of
// the calling window; download verifies the package's signature on the host,
// install replaces the program's executable; the caller then restarts the
// program (process `relaunch`).
import { transport } from './transport';
import { closeResource, Resource } from './resources';

export const DOWNLOAD_PROGRESS_EVENT = 'updater://download-progress';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> };

export type RequestHeaders = Record<string, string> | Array<[string, string]>;

export interface CheckOptions {
  headers?: RequestHeaders;
  /** Milliseconds for each request. */
  timeout?: number;
  /** Package key in the manifest's `platforms`; the build's own by default. */
  target?: string;
}

export interface DownloadOptions {
  headers?: RequestHeaders;
  timeout?: number;
}

export interface DirectUpdaterCheckRequest {
  platform: 'windows' | 'macos' | 'linux';
  track: 'stable' | 'beta';
  /** The version-aware manifest first, the latest manifest second. */
  endpoints: [string, string];
}

export interface DirectUpdateCheckResult {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

interface ProgressPayload {
  rid: number;
  event: DownloadEvent['event'];
  data: DownloadEvent['data'];
}

function headerPairs(headers?: RequestHeaders): Array<[string, string]> | undefined {
  if (!headers) return undefined;
  return Array.isArray(headers) ? headers : Object.entries(headers);
}

function transferArgs(rid: number, options?: DownloadOptions): Record<string, unknown> {
  const args: Record<string, unknown> = { rid };
  const headers = headerPairs(options?.headers);
  if (headers) args.headers = headers;
  if (options?.timeout !== undefined) args.timeout = options.timeout;
  return args;
}

/** An offered update, held by the host under `rid`. */
export class Update extends Resource {
  readonly available = true;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;
  private bytesRid: number | undefined;

  constructor(result: DirectUpdateCheckResult) {
    super(result.rid);
    this.currentVersion = result.currentVersion;
    this.version = result.version;
    this.date = result.date;
    this.body = result.body;
    this.rawJson = result.rawJson;
  }

  /** Downloads and verifies the package; keeps it on the host for install(). */
  async download(onEvent?: (event: DownloadEvent) => void, options?: DownloadOptions): Promise<void> {
    this.bytesRid = await this.withProgress(onEvent, () =>
      transport().invoke<number>('plugin:updater|download', transferArgs(this.rid, options)),
    );
  }

  /** Installs the downloaded package over the program's executable. */
  async install(): Promise<void> {
    if (this.bytesRid === undefined) throw new Error('Update.install called before Update.download');
    await transport().invoke('plugin:updater|install', { updateRid: this.rid, bytesRid: this.bytesRid });
    this.bytesRid = undefined;
  }

  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void, options?: DownloadOptions): Promise<void> {
    await this.withProgress(onEvent, () =>
      transport().invoke('plugin:updater|download_and_install', transferArgs(this.rid, options)),
    );
  }

  async close(): Promise<void> {
    if (this.bytesRid !== undefined) await closeResource(this.bytesRid);
    this.bytesRid = undefined;
    await super.close();
  }

  // Progress events of this update only, for the duration of one call.
  private async withProgress<T>(onEvent: ((event: DownloadEvent) => void) | undefined, run: () => Promise<T>): Promise<T> {
    const stop = onEvent
      ? await transport().listen<ProgressPayload>(DOWNLOAD_PROGRESS_EVENT, ({ payload }) => {
          if (payload.rid === this.rid) onEvent({ event: payload.event, data: payload.data } as DownloadEvent);
        })
      : undefined;
    try {
      return await run();
    } finally {
      stop?.();
    }
  }
}

/** Looks for a newer version at the configured endpoints. */
export async function check(options: CheckOptions = {}): Promise<Update | null> {
  const args: Record<string, unknown> = {};
  const headers = headerPairs(options.headers);
  if (headers) args.headers = headers;
  if (options.timeout !== undefined) args.timeout = options.timeout;
  if (options.target !== undefined) args.target = options.target;
  const result = await transport().invoke<DirectUpdateCheckResult | null>('plugin:updater|check', args);
  return result ? new Update(result) : null;
}

/** The host's check against the two manifest endpoints of a platform and track. */
export async function directUpdaterCheck(request: DirectUpdaterCheckRequest): Promise<Update | null> {
  const result = await transport().invoke<DirectUpdateCheckResult | null>('direct_updater_check', { request });
  return result ? new Update(result) : null;
}
