// The data-file controls of the services page against a simulated host: the
// real instance stores, file registry and page, with the host's download,
// import and dialog commands scripted here.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { setTransport } from '../../host';
import { initI18n } from '../../shell/i18n';
import { initCapabilityInstanceStore, initCredentialStore, initInstanceStore, instanceGetAll } from '../../shell/instances';
import { MemoryLayer } from '../../shell/instances/__fixtures__/memoryKv';
import { setKvLayer } from '../../shell/instances/kvLayer';
import { startShellHost, type ShellHost } from '../../shell/testing/shell-host';
import { sampleManifest } from '../__fixtures__/manifests';
import { registerBundledExtension } from '../catalog';
import { FILE_DOWNLOAD_PROGRESS_EVENT, FILE_RESOURCES_KEY } from '../dataFiles';
import { capabilityInstanceIndex, dataFiles, loadBundledExtensions, setInstanceConfig } from '../service';
import { localGet } from '../../shell/store';
import { ServicesPage } from './ServicesPage';

const INSTANCE = 'extension:official/test.wordlist#main';
const FOLDER = { origin: 'official', localId: 'test.wordlist', suffix: 'main' };
const LIST_URL = 'https://data.example/lists/words.dict.dz';

registerBundledExtension({
  manifest: sampleManifest({
    id: 'test.wordlist',
    name: 'Word list',
    permissions: ['files', 'network'],
    preferences: [
      { key: 'listFile', type: 'file', title: 'Word list file', description: 'The list to look words up in', required: true, downloadUrl: LIST_URL },
      { key: 'indexFile', type: 'file', title: 'Index file', required: true, fileExtensions: ['index'], importFolder: '/usr/share/dictd' },
    ],
  }),
  code: `velnor.on('capability.run', (p) => p.input)`,
  defaultInstances: [{ suffix: 'main', capabilities: [{ capabilityId: 'translate' }] }],
});

interface Pending {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

let host: ShellHost;
let downloads: Pending[];

beforeAll(() => initI18n('en'));
beforeEach(async () => {
  host = await startShellHost();
  host.handle('plugin:credentials|list', () => []);
  host.handle('plugin:credentials|get_many', () => ({}));
  setKvLayer(new MemoryLayer());
  await initInstanceStore();
  await initCapabilityInstanceStore();
  await initCredentialStore();
  downloads = [];
  host.handle('extension_download_data_file', () => new Promise((resolve, reject) => downloads.push({ resolve, reject })));
  host.handle('extension_pause_data_file_download', () => null);
  host.handle('extension_cancel_data_file_download', () => null);
  host.handle('extension_replace_data_file_from_path', () => null);
  host.handle('extension_stat_data_path', () => ({ exists: true, type: 1, size: 3 * 1024 }));
  host.handle('extension_file_delete', () => null);
  await loadBundledExtensions();
  await waitFor(() => expect(capabilityInstanceIndex.all.some((e) => e.instanceId === INSTANCE)).toBe(true));
});
afterEach(async () => {
  cleanup();
  // The registry outlives a test; its event subscription and states belong to this test's host.
  dataFiles.stopListening();
  await dataFiles.forgetInstance(INSTANCE);
  setTransport(null);
  vi.restoreAllMocks();
});

// The fields' form opens as a navigation request to the instance opens it.
const page = () => render(<ServicesPage tab={null} onTabChange={() => {}} meta={{ configInstanceId: INSTANCE }} requestSerial={1} />);
const field = (key: string) => within(screen.getByTestId(`data-file-${key}`));
const stateOf = (key: string) => screen.getByTestId(`data-file-${key}`).getAttribute('data-state');
const valueOf = (key: string) => (instanceGetAll().find((i) => i.instanceId === INSTANCE)?.values as Record<string, unknown>)[key];
/** Clicks a button once the action before it has finished (buttons wait while one runs). */
async function press(key: string, name: string): Promise<void> {
  const button = field(key).getByRole('button', { name });
  await waitFor(() => expect(button).toHaveProperty('disabled', false));
  fireEvent.click(button);
}
const progress = (payload: Record<string, unknown>) => act(() => host.emitEvent(FILE_DOWNLOAD_PROGRESS_EVENT, payload));

describe('data-file fields on the services page', () => {
  it('downloads with progress into the instance’s folder and shows the ready file', async () => {
    page();
    expect(field('listFile').getByText('Word list file')).toBeTruthy();
    expect(field('listFile').getByText('No file yet')).toBeTruthy();
    // A field without an address offers no download.
    expect(field('indexFile').queryByRole('button', { name: 'Download' })).toBeNull();

    await press('listFile', 'Download');
    await waitFor(() => expect(host.callsOf('extension_download_data_file')).toHaveLength(1));
    const [call] = host.callsOf('extension_download_data_file');
    expect(call).toMatchObject({ ...FOLDER, downloadUrl: LIST_URL, targetPath: 'data-files/listFile/words.dict.dz', networkAccess: { mode: 'unrestricted' } });
    await waitFor(() => expect(stateOf('listFile')).toBe('downloading'));

    await progress({ taskId: call.taskId, status: 'downloading', receivedBytes: 512, totalBytes: 2048 });
    expect(field('listFile').getByText('Downloading… 25%')).toBeTruthy();
    expect(field('listFile').getByText('512 B / 2.0 KB')).toBeTruthy();
    expect(field('listFile').getByRole('progressbar', { name: 'Download of Word list file' })).toHaveProperty('value', 512);

    await act(async () => downloads[0].resolve({ path: '/abs/words.dict.dz', size: 2048, filename: 'words.dict.dz' }));
    await waitFor(() => expect(stateOf('listFile')).toBe('ready'));
    expect(field('listFile').getByText('Ready: words.dict.dz, 2.0 KB')).toBeTruthy();
    expect(valueOf('listFile')).toBe('data-files/listFile/words.dict.dz');
    expect(field('listFile').getByRole('button', { name: 'Remove' })).toBeTruthy();
  });

  it('pauses, resumes where it stopped, and cancels', async () => {
    page();
    await press('listFile', 'Download');
    await waitFor(() => expect(stateOf('listFile')).toBe('downloading'));
    const first = host.callsOf('extension_download_data_file')[0].taskId;
    await progress({ taskId: first, status: 'downloading', receivedBytes: 1024, totalBytes: 4096 });

    await press('listFile', 'Pause');
    await waitFor(() => expect(host.callsOf('extension_pause_data_file_download')).toEqual([{ taskId: first }]));
    await act(async () => downloads[0].reject(`Data file download paused: ${first}`));
    await waitFor(() => expect(stateOf('listFile')).toBe('paused'));
    expect(field('listFile').getByText('Paused at 1.0 KB')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();

    await press('listFile', 'Resume');
    await waitFor(() => expect(host.callsOf('extension_download_data_file')).toHaveLength(2));
    const second = host.callsOf('extension_download_data_file')[1];
    expect(second).toMatchObject({ downloadUrl: LIST_URL, targetPath: 'data-files/listFile/words.dict.dz' });
    expect(second.taskId).not.toBe(first);

    await waitFor(() => expect(stateOf('listFile')).toBe('downloading'));
    await press('listFile', 'Cancel');
    await waitFor(() => expect(host.callsOf('extension_cancel_data_file_download')).toEqual([{ taskId: second.taskId }]));
    await act(async () => downloads[1].reject(`Data file download cancelled: ${second.taskId}`));
    await waitFor(() => expect(stateOf('listFile')).toBe('empty'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(valueOf('listFile')).toBeUndefined();
  });

  it('imports a file picked in the dialog, then removes it and empties the field', async () => {
    host.handle('plugin:dialog|open', () => '/usr/share/dictd/freedict-eng-spa.index');
    page();
    await press('indexFile', 'Import a file…');
    await waitFor(() => expect(stateOf('indexFile')).toBe('ready'));
    expect(host.callsOf('plugin:dialog|open')).toEqual([
      {
        multiple: false,
        title: 'Index file',
        filters: [
          { name: 'Index file', extensions: ['index'] },
          { name: 'All files', extensions: ['*'] },
        ],
        defaultPath: '/usr/share/dictd',
      },
    ]);
    expect(host.callsOf('extension_replace_data_file_from_path')).toEqual([
      { ...FOLDER, sourcePath: '/usr/share/dictd/freedict-eng-spa.index', targetPath: 'data-files/indexFile/freedict-eng-spa.index' },
    ]);
    expect(field('indexFile').getByText('Ready: freedict-eng-spa.index, 3.0 KB')).toBeTruthy();
    expect(valueOf('indexFile')).toBe('data-files/indexFile/freedict-eng-spa.index');

    await press('indexFile', 'Remove');
    await waitFor(() => expect(stateOf('indexFile')).toBe('empty'));
    expect(host.callsOf('extension_file_delete')).toEqual([{ ...FOLDER, path: 'data-files/indexFile/freedict-eng-spa.index', recursive: false }]);
    expect(valueOf('indexFile')).toBeUndefined();
    expect(localGet(FILE_RESOURCES_KEY)).toEqual({});
    expect(field('indexFile').getByText('No file yet')).toBeTruthy();
  });

  it('shows failures: a path the service cannot read, a failed download with a retry, a refused import', async () => {
    await setInstanceConfig(INSTANCE, { indexFile: '/usr/share/dictd/freedict-eng-spa.index' });
    page();
    expect(field('indexFile').getByRole('alert').textContent).toBe(
      '/usr/share/dictd/freedict-eng-spa.index lies outside this service’s own folder and cannot be read. Import the file instead.',
    );
    expect(stateOf('indexFile')).toBe('error');
    await press('indexFile', 'Remove');
    await waitFor(() => expect(stateOf('indexFile')).toBe('empty'));
    expect(valueOf('indexFile')).toBeUndefined();
    // Nothing of the field's lay in the data folder, so nothing there is deleted.
    expect(host.callsOf('extension_file_delete')).toEqual([]);

    await press('listFile', 'Download');
    await waitFor(() => expect(downloads).toHaveLength(1));
    await act(async () => downloads[0].reject('HTTP 404 for https://data.example/lists/words.dict.dz'));
    await waitFor(() => expect(stateOf('listFile')).toBe('error'));
    expect(field('listFile').getByRole('alert').textContent).toBe('The download failed: HTTP 404 for https://data.example/lists/words.dict.dz');
    await press('listFile', 'Retry');
    await waitFor(() => expect(host.callsOf('extension_download_data_file')).toHaveLength(2));
    await waitFor(() => expect(stateOf('listFile')).toBe('downloading'));

    host.handle('plugin:dialog|open', () => '/home/me/gone.index');
    host.handle('extension_replace_data_file_from_path', () => {
      throw 'Cannot read /home/me/gone.index: No such file or directory';
    });
    await press('indexFile', 'Import a file…');
    expect(await field('indexFile').findByRole('alert')).toHaveProperty(
      'textContent',
      'The file was not imported: Cannot read /home/me/gone.index: No such file or directory',
    );
    expect(stateOf('indexFile')).toBe('empty');

    // A cancelled dialog imports nothing and clears the earlier failure.
    host.handle('plugin:dialog|open', () => null);
    await press('indexFile', 'Import a file…');
    await waitFor(() => expect(field('indexFile').queryByRole('alert')).toBeNull());
    expect(host.callsOf('extension_replace_data_file_from_path')).toHaveLength(1);
  });
});
