import { afterEach, describe, expect, it, vi } from 'vitest';

import { DataFileRegistry, FILE_DOWNLOAD_PROGRESS_EVENT, FILE_RESOURCES_KEY, defaultTargetPath, type DataFileDeps } from './dataFiles';

const INSTANCE = 'extension:official/velnor.dictd#a1';
const FOLDER = { origin: 'official', localId: 'velnor.dictd', suffix: 'a1' };

interface Pending {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

/** A host whose download command waits until the test answers it; other file commands answer at once. */
function fakeHost(permissions: string[] = ['files', 'network']) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const downloads: Pending[] = [];
  const local: Record<string, unknown> = {};
  const values: Record<string, unknown> = {};
  let progress: ((event: { payload: unknown }) => void) | null = null;
  let next = 0;
  const deps: DataFileDeps = {
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      if (cmd === 'extension_download_data_file') return new Promise((resolve, reject) => downloads.push({ resolve, reject }));
      if (cmd === 'extension_stat_data_path') return Promise.resolve({ exists: true, type: 'file', size: 42 });
      return Promise.resolve(null);
    },
    listen: async (event, handler) => {
      expect(event).toBe(FILE_DOWNLOAD_PROGRESS_EVENT);
      progress = handler;
      return () => {
        progress = null;
      };
    },
    localGet: (key) => local[key],
    localSet: async (key, value) => {
      local[key] = value;
    },
    fieldOf: (instanceId, fieldKey) => {
      if (instanceId !== INSTANCE) throw new Error('Instance not found');
      if (fieldKey !== 'dictFile' && fieldKey !== 'indexFile') throw new Error(`Data file field not found: ${fieldKey}`);
      return { instanceId, folder: FOLDER, permissions, value: values[fieldKey] };
    },
    setFieldValue: async (_instanceId, fieldKey, path) => {
      values[fieldKey] = path;
    },
    now: () => 1000,
    newTaskId: () => `task-${++next}`,
  };
  const settled = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return {
    registry: new DataFileRegistry(deps),
    calls,
    downloads,
    local,
    values,
    emit: (payload: unknown) => progress?.({ payload }),
    settled,
  };
}

describe('data-file fields', () => {
  afterEach(() => vi.restoreAllMocks());

  it('downloads into the data folder with the extension network policy, follows progress and records the file', async () => {
    const host = fakeHost(['files']);
    const url = 'https://data.example/dicts/eng-spa.dict.dz?key=SECRET';
    const done = host.registry.download(INSTANCE, 'dictFile', { downloadUrl: url });
    await host.settled();
    expect(host.calls[0]).toEqual({
      cmd: 'extension_download_data_file',
      args: { ...FOLDER, downloadUrl: url, targetPath: 'data-files/dictFile/eng-spa.dict.dz', taskId: 'task-1', networkAccess: { mode: 'deny' } },
    });
    host.emit({ taskId: 'task-1', status: 'downloading', receivedBytes: 10, totalBytes: 100 });
    host.emit({ taskId: 'other', status: 'downloading', receivedBytes: 99, totalBytes: 100 });
    const running = host.registry.fieldState(INSTANCE, 'dictFile');
    expect(running.download).toMatchObject({ status: 'downloading', taskId: 'task-1', receivedBytes: 10, totalBytes: 100 });
    expect(JSON.stringify(running)).not.toContain('SECRET');

    host.downloads[0].resolve({ path: '/abs/eng-spa.dict.dz', size: 100, filename: 'eng-spa.dict.dz' });
    const resource = await done;
    expect(resource).toMatchObject({ path: 'data-files/dictFile/eng-spa.dict.dz', size: 100, source: 'download' });
    expect(host.values.dictFile).toBe('data-files/dictFile/eng-spa.dict.dz');
    expect(host.registry.fieldState(INSTANCE, 'dictFile')).toMatchObject({
      value: 'data-files/dictFile/eng-spa.dict.dz',
      download: { status: 'completed', receivedBytes: 100, totalBytes: 100, error: null },
      resources: [{ path: 'data-files/dictFile/eng-spa.dict.dz', filename: 'eng-spa.dict.dz' }],
    });
    expect(JSON.stringify(host.local[FILE_RESOURCES_KEY])).not.toContain('SECRET');
  });

  it('pauses, resumes from where it stopped under a new task, and cancels', async () => {
    const host = fakeHost();
    const first = host.registry.download(INSTANCE, 'dictFile', { downloadUrl: 'https://d.example/a.dict', targetPath: 'a.dict' });
    await host.settled();
    await expect(host.registry.download(INSTANCE, 'dictFile', { downloadUrl: 'https://d.example/b' })).rejects.toThrow(
      'Data file download already running for dictFile',
    );
    await host.registry.pause(INSTANCE, 'dictFile');
    expect(host.calls.at(-1)).toEqual({ cmd: 'extension_pause_data_file_download', args: { taskId: 'task-1' } });
    host.downloads[0].reject('Data file download paused: task-1');
    await expect(first).rejects.toThrow('Data file download paused: task-1');
    expect(host.registry.fieldState(INSTANCE, 'dictFile').download.status).toBe('paused');

    const resumed = host.registry.resume(INSTANCE, 'dictFile');
    await host.settled();
    expect(host.calls.at(-1)?.args).toMatchObject({ downloadUrl: 'https://d.example/a.dict', targetPath: 'a.dict', taskId: 'task-2' });
    await host.registry.cancel(INSTANCE, 'dictFile');
    expect(host.calls.at(-1)).toEqual({ cmd: 'extension_cancel_data_file_download', args: { taskId: 'task-2' } });
    host.downloads[1].reject('Data file download cancelled: task-2');
    await expect(resumed).rejects.toThrow('cancelled');
    expect(host.registry.fieldState(INSTANCE, 'dictFile').download.status).toBe('cancelled');
    await expect(host.registry.resume(INSTANCE, 'dictFile')).rejects.toThrow('No paused data file download for dictFile');
    await expect(host.registry.pause(INSTANCE, 'dictFile')).rejects.toThrow('No running data file download for dictFile');
  });

  it('reports a refused download as its policy text and keeps nothing', async () => {
    const host = fakeHost(['files']);
    const done = host.registry.download(INSTANCE, 'indexFile', { downloadUrl: 'https://d.example/x.index' });
    await host.settled();
    host.downloads[0].reject({
      kind: 'NetworkPermissionBlocked',
      reason: 'initial-url-not-allowed',
      message: 'blocked',
      initialUrl: 'https://d.example/x.index',
      blockedUrl: 'https://d.example/x.index',
    });
    await expect(done).rejects.toThrow('Network request was blocked by the native network policy.');
    const state = host.registry.fieldState(INSTANCE, 'indexFile');
    expect(state.download.status).toBe('failed');
    expect(state.resources).toEqual([]);
    expect(host.values.indexFile).toBeUndefined();
  });

  it('imports a local file, replacing and deleting the field’s earlier file', async () => {
    const host = fakeHost();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await host.registry.importFile(INSTANCE, 'indexFile', '/usr/share/dictd/freedict-eng-spa.index');
    await host.registry.importFile(INSTANCE, 'indexFile', '/home/me/other.index');
    const commands = host.calls.map((c) => c.cmd);
    expect(commands).toEqual([
      'extension_replace_data_file_from_path',
      'extension_stat_data_path',
      'extension_replace_data_file_from_path',
      'extension_stat_data_path',
      'extension_file_delete',
    ]);
    expect(host.calls[0].args).toEqual({
      ...FOLDER,
      sourcePath: '/usr/share/dictd/freedict-eng-spa.index',
      targetPath: 'data-files/indexFile/freedict-eng-spa.index',
    });
    expect(host.calls[4].args).toMatchObject({ path: 'data-files/indexFile/freedict-eng-spa.index' });
    expect(host.registry.fieldResources(INSTANCE, 'indexFile')).toEqual([
      { path: 'data-files/indexFile/other.index', filename: 'other.index', size: 42, source: 'import', from: '/home/me/other.index', addedAt: 1000 },
    ]);
    expect(host.registry.owners()).toEqual([{ instanceId: INSTANCE, fieldKey: 'indexFile', paths: ['data-files/indexFile/other.index'] }]);

    expect(await host.registry.removeFiles(INSTANCE, 'indexFile')).toBe(1);
    expect(host.registry.owners()).toEqual([]);
    expect(host.local[FILE_RESOURCES_KEY]).toEqual({});
    expect(host.values.indexFile).toBe('data-files/indexFile/other.index');
  });

  it('empties the field on a removal that asks for it, and tells subscribers of every change', async () => {
    const host = fakeHost();
    const seen: number[] = [];
    const stop = host.registry.subscribe(() => seen.push(host.registry.revision));
    const done = host.registry.download(INSTANCE, 'dictFile', { downloadUrl: 'https://d.example/a.dict' });
    await host.settled();
    host.emit({ taskId: 'task-1', status: 'downloading', receivedBytes: 5, totalBytes: 10 });
    host.downloads[0].resolve({ size: 10, filename: 'a.dict' });
    await done;
    expect(seen.length).toBeGreaterThanOrEqual(3);
    expect(seen).toEqual([...seen].sort((a, b) => a - b));

    await host.registry.removeFiles(INSTANCE, 'dictFile', { clearValue: true });
    expect(host.values.dictFile).toBeNull();
    expect(host.registry.fieldState(INSTANCE, 'dictFile')).toMatchObject({ download: { status: 'idle' }, resources: [] });
    stop();
    const count = seen.length;
    await host.registry.importFile(INSTANCE, 'dictFile', '/x/b.dict');
    expect(seen).toHaveLength(count);
  });

  it('refuses unknown instances and fields, targets outside the data folder, and forgets a removed instance', async () => {
    const host = fakeHost();
    expect(() => host.registry.fieldState('nope#1', 'dictFile')).toThrow('Instance not found');
    expect(() => host.registry.fieldResources(INSTANCE, 'apiKey')).toThrow('Data file field not found: apiKey');
    for (const targetPath of ['../escape', '/etc/passwd', 'C:evil', 'a/../../b']) {
      await expect(host.registry.importFile(INSTANCE, 'dictFile', '/x', targetPath)).rejects.toThrow(
        "Path must stay inside the extension's data folder",
      );
    }
    expect(host.calls).toEqual([]);
    await host.registry.importFile(INSTANCE, 'dictFile', '/x/a.dict');
    await host.registry.forgetInstance(INSTANCE);
    expect(host.local[FILE_RESOURCES_KEY]).toEqual({});
  });

  it('names default targets after the source in safe characters', () => {
    expect(defaultTargetPath('dict File', 'https://h/p/na%20me%3F.zip?x=1')).toBe('data-files/dict_File/na_me_.zip');
    expect(defaultTargetPath('f', 'https://h/')).toBe('data-files/f/data');
    expect(defaultTargetPath('f', 'C:\\dicts\\..hidden')).toBe('data-files/f/hidden');
  });
});
