// Data-file fields: preference fields of type "file" whose value is a path
// inside the instance's data folder. A file gets there by a download the host
// runs (with progress events, pause, resume and cancel) or by importing a
// local file. The files a field placed are its file resources, kept in
// local.extensions.fileResources so that they can be found, replaced and
// removed later; the download state lives as long as the page.
import { redactSecrets } from '../shell/secrets/redactSecrets';
import { networkErrorMessage } from './network/networkErrors';
import { networkAccessFromPermissions } from './network/permissions';

export const FILE_RESOURCES_KEY = 'local.extensions.fileResources';
export const FILE_DOWNLOAD_PROGRESS_EVENT = 'extension:file-download-progress';

export interface DataFileResource {
  /** Relative to the instance's data folder; the field's value. */
  path: string;
  filename: string;
  size: number;
  source: 'download' | 'import';
  /** The download address without secrets, or the imported file's path. */
  from: string;
  addedAt: number;
}

/** instance id → field key → resources. */
export type FileResourceTable = Record<string, Record<string, DataFileResource[]>>;

export type DataFileDownloadStatus = 'idle' | 'downloading' | 'paused' | 'completed' | 'failed' | 'cancelled';

export interface DataFileDownloadState {
  status: DataFileDownloadStatus;
  taskId: string | null;
  /** Without secrets. */
  downloadUrl: string | null;
  targetPath: string | null;
  receivedBytes: number;
  totalBytes: number | null;
  error: string | null;
  updatedAt: number | null;
}

/** What the registry needs to know of an instance's field. */
export interface DataFileField {
  instanceId: string;
  /** The instance's data folder in the terms of the extension file commands. */
  folder: { origin: string; localId: string; suffix: string };
  permissions: readonly string[];
  value: unknown;
}

export interface DataFileDeps {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { payload: unknown }) => void): Promise<() => void>;
  localGet(key: string): unknown;
  localSet(key: string, value: unknown): Promise<void>;
  /** The field of a live instance; throws "Instance not found" or the field error. */
  fieldOf(instanceId: string, fieldKey: string): DataFileField;
  /** Points the field at the placed file; null empties the field. */
  setFieldValue(instanceId: string, fieldKey: string, path: string | null): Promise<void>;
  now(): number;
  newTaskId(): string;
}

export interface DownloadRequest {
  downloadUrl: string;
  targetPath?: string;
  accept?: string;
}

const IDLE: DataFileDownloadState = {
  status: 'idle',
  taskId: null,
  downloadUrl: null,
  targetPath: null,
  receivedBytes: 0,
  totalBytes: null,
  error: null,
  updatedAt: null,
};

const HOST_STATUSES: readonly string[] = ['downloading', 'paused', 'completed', 'failed', 'cancelled'];

function isObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

function fieldId(instanceId: string, fieldKey: string): string {
  return `${instanceId}\n${fieldKey}`;
}

/** A file name for a path or address: its last segment, in characters every file system takes. */
export function safeFileName(pathOrUrl: string): string {
  let last = pathOrUrl;
  try {
    last = new URL(pathOrUrl).pathname;
  } catch {
    // Not an address: a path.
  }
  const segment = last.split(/[\\/]/).filter(Boolean).pop() ?? '';
  let decoded = segment;
  try {
    decoded = decodeURIComponent(segment);
  } catch {
    // Keep the raw segment.
  }
  const name = decoded.replace(/[^A-Za-z0-9._-]/g, '_').replace(/^\.+/, '');
  return name === '' ? 'data' : name;
}

/** Where a field's file goes when the caller names no place: a folder of its own per field. */
export function defaultTargetPath(fieldKey: string, source: string): string {
  return `data-files/${fieldKey.replace(/[^A-Za-z0-9._-]/g, '_')}/${safeFileName(source)}`;
}

/** A target inside the data folder: relative, without "..", without a drive. */
function checkTargetPath(path: string): string {
  if (path === '' || path.startsWith('/') || path.startsWith('\\') || /^[A-Za-z]:/.test(path) || path.split(/[\\/]/).includes('..')) {
    throw new Error(`Path must stay inside the extension's data folder: ${path}`);
  }
  return path;
}

function statusOfFailure(message: string): DataFileDownloadStatus {
  if (message.startsWith('Data file download paused:')) return 'paused';
  if (message.startsWith('Data file download cancelled:')) return 'cancelled';
  return 'failed';
}

export class DataFileRegistry {
  private readonly downloads = new Map<string, DataFileDownloadState>();
  private readonly fieldOfTask = new Map<string, string>();
  private readonly requests = new Map<string, DownloadRequest>();
  private unlisten: (() => void) | null = null;
  private readonly listeners = new Set<() => void>();
  private version = 0;

  constructor(private readonly deps: DataFileDeps) {}

  /** Calls `listener` after every change of a download state or of the file resources. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Grows with every change, so that a page can tell when to read the states again. */
  get revision(): number {
    return this.version;
  }

  private changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  private setDownload(id: string, state: DataFileDownloadState): void {
    this.downloads.set(id, state);
    this.changed();
  }

  /** Follows the host's progress events of this page's downloads (from the first download on). */
  async listen(): Promise<void> {
    if (this.unlisten) return;
    this.unlisten = await this.deps.listen(FILE_DOWNLOAD_PROGRESS_EVENT, ({ payload }) => this.onProgress(payload));
  }

  stopListening(): void {
    this.unlisten?.();
    this.unlisten = null;
  }

  onProgress(payload: unknown): void {
    if (!isObject(payload) || typeof payload.taskId !== 'string') return;
    const id = this.fieldOfTask.get(payload.taskId);
    const current = id ? this.downloads.get(id) : undefined;
    // Only the running attempt moves the state; a late event of an earlier one does not.
    if (!id || !current || current.taskId !== payload.taskId) return;
    if (typeof payload.status !== 'string' || !HOST_STATUSES.includes(payload.status)) return;
    // The answer of the download command decides how it ended; events only show progress.
    if (current.status !== 'downloading') return;
    this.setDownload(id, {
      ...current,
      receivedBytes: typeof payload.receivedBytes === 'number' ? payload.receivedBytes : current.receivedBytes,
      totalBytes: typeof payload.totalBytes === 'number' ? payload.totalBytes : current.totalBytes,
      updatedAt: this.deps.now(),
    });
  }

  /** Downloads the field's file into the instance's data folder and points the field at it. */
  async download(instanceId: string, fieldKey: string, request: DownloadRequest): Promise<DataFileResource> {
    const field = this.deps.fieldOf(instanceId, fieldKey);
    const id = fieldId(instanceId, fieldKey);
    if (this.downloads.get(id)?.status === 'downloading') throw new Error(`Data file download already running for ${fieldKey}`);
    if (typeof request.downloadUrl !== 'string' || request.downloadUrl === '') throw new Error('Missing argument "downloadUrl"');
    const targetPath = checkTargetPath(request.targetPath ?? defaultTargetPath(fieldKey, request.downloadUrl));
    await this.listen();
    const taskId = this.deps.newTaskId();
    const shownUrl = redactSecrets(request.downloadUrl);
    this.fieldOfTask.set(taskId, id);
    this.requests.set(id, { ...request, targetPath });
    this.setDownload(id, { ...IDLE, status: 'downloading', taskId, downloadUrl: shownUrl, targetPath, updatedAt: this.deps.now() });
    let answer: unknown;
    try {
      answer = await this.deps.invoke('extension_download_data_file', {
        ...field.folder,
        downloadUrl: request.downloadUrl,
        targetPath,
        taskId,
        ...(request.accept ? { accept: request.accept } : {}),
        networkAccess: networkAccessFromPermissions(field.permissions),
      });
    } catch (error) {
      const message = redactSecrets(networkErrorMessage(error));
      this.settle(id, taskId, { status: statusOfFailure(message), error: message });
      throw new Error(message);
    } finally {
      this.fieldOfTask.delete(taskId);
    }
    const size = isObject(answer) && typeof answer.size === 'number' ? answer.size : 0;
    const filename = isObject(answer) && typeof answer.filename === 'string' ? answer.filename : safeFileName(targetPath);
    this.settle(id, taskId, { status: 'completed', receivedBytes: size, totalBytes: size, error: null });
    return this.place(field, fieldKey, { path: targetPath, filename, size, source: 'download', from: shownUrl });
  }

  /** Asks the host to stop the running download, keeping what arrived for a resume. */
  async pause(instanceId: string, fieldKey: string): Promise<void> {
    const state = this.runningDownload(instanceId, fieldKey);
    await this.deps.invoke('extension_pause_data_file_download', { taskId: state.taskId });
  }

  /** Starts a paused or failed download again; the host goes on from the bytes it kept. */
  async resume(instanceId: string, fieldKey: string): Promise<DataFileResource> {
    const id = fieldId(instanceId, fieldKey);
    const state = this.downloads.get(id);
    const request = this.requests.get(id);
    if (!state || !request || (state.status !== 'paused' && state.status !== 'failed')) {
      throw new Error(`No paused data file download for ${fieldKey}`);
    }
    return this.download(instanceId, fieldKey, request);
  }

  /** Stops the download for good; the host removes what arrived. A paused one is just forgotten. */
  async cancel(instanceId: string, fieldKey: string): Promise<void> {
    const id = fieldId(instanceId, fieldKey);
    const state = this.downloads.get(id);
    if (state?.status === 'downloading' && state.taskId) {
      await this.deps.invoke('extension_cancel_data_file_download', { taskId: state.taskId });
      return;
    }
    if (state?.status === 'paused') {
      this.setDownload(id, { ...state, status: 'cancelled', updatedAt: this.deps.now() });
      this.requests.delete(id);
    }
  }

  /** Copies a local file into the instance's data folder and points the field at it. */
  async importFile(instanceId: string, fieldKey: string, sourcePath: string, targetPath?: string): Promise<DataFileResource> {
    const field = this.deps.fieldOf(instanceId, fieldKey);
    if (typeof sourcePath !== 'string' || sourcePath === '') throw new Error('Missing argument "sourcePath"');
    const target = checkTargetPath(targetPath ?? defaultTargetPath(fieldKey, sourcePath));
    await this.deps.invoke('extension_replace_data_file_from_path', { ...field.folder, sourcePath, targetPath: target });
    const stat = await this.deps.invoke('extension_stat_data_path', { ...field.folder, path: target });
    const size = isObject(stat) && typeof stat.size === 'number' ? stat.size : 0;
    return this.place(field, fieldKey, { path: target, filename: safeFileName(target), size, source: 'import', from: sourcePath });
  }

  /**
   * Deletes the field's files and forgets them. The field keeps its value
   * unless `clearValue` is set, which empties it as well (the settings page's
   * removal, after which the service asks for its file again).
   */
  async removeFiles(instanceId: string, fieldKey: string, options: { clearValue?: boolean } = {}): Promise<number> {
    const field = this.deps.fieldOf(instanceId, fieldKey);
    const resources = this.resources(instanceId, fieldKey);
    for (const resource of resources) await this.deleteFile(field, resource.path);
    await this.writeResources(instanceId, fieldKey, []);
    if (options.clearValue && field.value !== undefined && field.value !== null) await this.deps.setFieldValue(instanceId, fieldKey, null);
    const id = fieldId(instanceId, fieldKey);
    // A finished or stopped download says nothing about a field that is empty again.
    const state = this.downloads.get(id);
    if (state && state.status !== 'downloading' && state.status !== 'paused') {
      this.downloads.delete(id);
      this.requests.delete(id);
    }
    this.changed();
    return resources.length;
  }

  /** Forgets what the registry holds for an instance that is gone (its data folder goes with it). */
  async forgetInstance(instanceId: string): Promise<void> {
    for (const id of [...this.downloads.keys()]) if (id.startsWith(`${instanceId}\n`)) this.downloads.delete(id);
    for (const id of [...this.requests.keys()]) if (id.startsWith(`${instanceId}\n`)) this.requests.delete(id);
    const table = this.table();
    if (!(instanceId in table)) return;
    const { [instanceId]: _gone, ...rest } = table;
    await this.deps.localSet(FILE_RESOURCES_KEY, rest);
    this.changed();
  }

  downloadState(instanceId: string, fieldKey: string): DataFileDownloadState {
    return { ...(this.downloads.get(fieldId(instanceId, fieldKey)) ?? IDLE) };
  }

  resources(instanceId: string, fieldKey: string): DataFileResource[] {
    const list = this.table()[instanceId]?.[fieldKey];
    return Array.isArray(list) ? list.map((r) => ({ ...r })) : [];
  }

  /** The download state and the file resources of a field of a live instance. */
  fieldState(instanceId: string, fieldKey: string) {
    const field = this.deps.fieldOf(instanceId, fieldKey);
    return {
      instanceId,
      fieldKey,
      value: typeof field.value === 'string' ? field.value : null,
      download: this.downloadState(instanceId, fieldKey),
      resources: this.resources(instanceId, fieldKey),
    };
  }

  /** The file resources of a field of a live instance. */
  fieldResources(instanceId: string, fieldKey: string): DataFileResource[] {
    this.deps.fieldOf(instanceId, fieldKey);
    return this.resources(instanceId, fieldKey);
  }

  /** Every field that holds resources, for the reference check. */
  owners(): Array<{ instanceId: string; fieldKey: string; paths: string[] }> {
    const out: Array<{ instanceId: string; fieldKey: string; paths: string[] }> = [];
    for (const [instanceId, fields] of Object.entries(this.table())) {
      if (!isObject(fields)) continue;
      for (const [fieldKey, list] of Object.entries(fields)) {
        if (Array.isArray(list) && list.length > 0) out.push({ instanceId, fieldKey, paths: list.map((r) => String(r?.path)) });
      }
    }
    return out;
  }

  private runningDownload(instanceId: string, fieldKey: string): DataFileDownloadState & { taskId: string } {
    const state = this.downloads.get(fieldId(instanceId, fieldKey));
    if (!state || state.status !== 'downloading' || !state.taskId) throw new Error(`No running data file download for ${fieldKey}`);
    return state as DataFileDownloadState & { taskId: string };
  }

  private settle(id: string, taskId: string, change: Partial<DataFileDownloadState>): void {
    const current = this.downloads.get(id);
    if (!current || current.taskId !== taskId) return;
    this.setDownload(id, { ...current, ...change, updatedAt: this.deps.now() });
  }

  /** Records the placed file, deletes the field's earlier files elsewhere and points the field at it. */
  private async place(field: DataFileField, fieldKey: string, placed: Omit<DataFileResource, 'addedAt'>): Promise<DataFileResource> {
    const resource: DataFileResource = { ...placed, addedAt: this.deps.now() };
    const earlier = this.resources(field.instanceId, fieldKey).filter((r) => r.path !== resource.path);
    await this.writeResources(field.instanceId, fieldKey, [resource]);
    await this.deps.setFieldValue(field.instanceId, fieldKey, resource.path);
    this.changed();
    for (const old of earlier) await this.deleteFile(field, old.path);
    return { ...resource };
  }

  private async deleteFile(field: DataFileField, path: string): Promise<void> {
    try {
      await this.deps.invoke('extension_file_delete', { ...field.folder, path, recursive: false });
    } catch (error) {
      // A file that is already gone is what was wanted; others stay for the next removal.
      console.warn(`[extensions] could not delete data file ${path}:`, networkErrorMessage(error));
    }
  }

  private table(): FileResourceTable {
    const value = this.deps.localGet(FILE_RESOURCES_KEY);
    return isObject(value) ? (value as FileResourceTable) : {};
  }

  private async writeResources(instanceId: string, fieldKey: string, list: DataFileResource[]): Promise<void> {
    const table = this.table();
    const fields = { ...(table[instanceId] ?? {}) };
    if (list.length === 0) delete fields[fieldKey];
    else fields[fieldKey] = list;
    const next = { ...table };
    if (Object.keys(fields).length === 0) delete next[instanceId];
    else next[instanceId] = fields;
    await this.deps.localSet(FILE_RESOURCES_KEY, next);
    this.changed();
  }
}
