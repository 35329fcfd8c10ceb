import { afterEach, describe, expect, it, vi } from 'vitest';

import { setTransport } from '../host';
import { fakeTransport } from '../host/fakeTransport';
import { sampleManifest } from './__fixtures__/manifests';
import { checkPackageUrl, confirmationOf, finalizeInstall, prepareUrlInstall, type InstalledExtension } from './installs';
import { checkExtensionUpdate, ExtensionUpdateTasks, FINISHED_TASK_TTL_MS, type UpdateOutcome } from './updates';

const installed: InstalledExtension[] = [
  { extensionId: 'extension:community/sample.translate', origin: 'community', localId: 'sample.translate', version: '1.2.0', permissions: ['network'] },
  { extensionId: 'extension:community/other', origin: 'community', localId: 'other', version: '0.1.0', permissions: [] },
];
const context = { installed: () => installed, builtinLocalIds: new Set(['builtin.dict']) };
const HASH = 'ab'.repeat(32);

afterEach(() => setTransport(null));

describe('update tasks', () => {
  function tasks(checkOne: (e: InstalledExtension) => Promise<UpdateOutcome>, now = () => 1000) {
    let n = 0;
    return new ExtensionUpdateTasks({ installed: () => installed, checkOne, now, newId: () => `t${++n}` });
  }

  it('answers a failed task for a check of all while one extension is being checked', async () => {
    let release!: () => void;
    const manager = tasks((e) => new Promise((resolve) => (release = () => resolve({ localId: e.localId, status: 'up-to-date', currentVersion: e.version }))));
    const single = manager.startSingle('other');
    expect(manager.startSingle('other')).toEqual(single);
    const all = manager.startAll();
    expect(all.status).toBe('failed');
    expect(manager.getStatus(all.taskId)).toMatchObject({ scope: 'all', status: 'failed', error: 'Update check already running for other' });
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release();
    await vi.waitFor(() => expect(manager.getStatus(single.taskId)).toMatchObject({ status: 'succeeded', checkedCount: 1 }));
  });

  it('counts updates and joins the failures of a check of all', async () => {
    const manager = tasks(async (e) =>
      e.localId === 'other' ? { localId: 'other', status: 'failed', currentVersion: '0.1.0', error: 'offline' } : { localId: e.localId, status: 'updated', currentVersion: e.version },
    );
    const { taskId } = manager.startAll();
    expect(manager.startSingle('other').taskId).toBe(taskId);
    await vi.waitFor(() => expect(manager.getStatus(taskId)?.status).toBe('succeeded'));
    expect(manager.getStatus(taskId)).toMatchObject({ checkedCount: 2, updatedCount: 1, error: 'other: offline', finishedAt: 1000 });
  });

  it('keeps finished tasks for 600 s and at most 100, least recently used out first', async () => {
    let now = 0;
    const manager = tasks(async (e) => ({ localId: e.localId, status: 'up-to-date', currentVersion: e.version }), () => now);
    const first = manager.startSingle('other').taskId;
    await vi.waitFor(() => expect(manager.getStatus(first)?.status).toBe('succeeded'));
    const ids: string[] = [];
    for (let i = 0; i < 100; i++) {
      ids.push(manager.startSingle('nope').taskId);
      if (i === 50) manager.getStatus(first);
    }
    expect(manager.getStatus(first)).not.toBeNull();
    expect(manager.getStatus(ids[0])).toBeNull();
    now = FINISHED_TASK_TTL_MS;
    expect(manager.getStatus(first)).toBeNull();
  });
});

describe('installs from links', () => {
  it.each([
    ['https://repo.test/x.velnorext', true],
    ['http://127.0.0.1:8080/x.velnorext', true],
    ['http://[::1]/x', true],
    ['http://repo.test/x.velnorext', false],
    ['file:///tmp/x', false],
  ])('%s allowed: %s', (url, ok) => {
    if (ok) expect(() => checkPackageUrl(url)).not.toThrow();
    else expect(() => checkPackageUrl(url)).toThrow();
  });

  function hostWith(manifest: Record<string, unknown>, packageHash = HASH) {
    const host = fakeTransport((cmd) => (cmd === 'extension_fetch_to_temp' ? { tempId: 'tmp1', manifestStr: JSON.stringify(manifest), packageHash } : null));
    setTransport(host);
    return host;
  }

  it('passes the SHA-256 to the host and installs only what the user confirmed', async () => {
    const host = hostWith(sampleManifest({ id: 'new.ext', version: '1.0.0' }));
    const pending = await prepareUrlInstall('https://repo.test/new.velnorext', context, { sha256: HASH.toUpperCase() });
    expect(host.calls[0]).toEqual({ cmd: 'extension_fetch_to_temp', args: { downloadUrl: 'https://repo.test/new.velnorext', sha256: HASH } });
    expect(pending).toMatchObject({ extensionId: 'extension:community/new.ext', isUpdate: false });
    await expect(finalizeInstall(pending, null)).rejects.toThrow('Extension install was not confirmed');
    await expect(finalizeInstall(pending, { ...confirmationOf(pending), permissions: [] })).rejects.toThrow('not confirmed');
    await finalizeInstall(pending, confirmationOf(pending));
    expect(host.calls.at(-1)).toEqual({ cmd: 'extension_finalize_install', args: { tempId: 'tmp1', scope: 'community', localId: 'new.ext', isUpdate: false } });
  });

  it('refuses a built-in id, an older version and a hash the host did not confirm', async () => {
    hostWith(sampleManifest({ id: 'builtin.dict' }));
    await expect(prepareUrlInstall('https://r.test/a', context)).rejects.toThrow('is built in');
    hostWith(sampleManifest({ version: '1.1.0' }));
    await expect(prepareUrlInstall('https://r.test/a', context)).rejects.toThrow('"sample.translate" 1.1.0 is not newer than the installed 1.2.0');
    hostWith(sampleManifest({ id: 'n' }), 'cd'.repeat(32));
    await expect(prepareUrlInstall('https://r.test/a', context, { sha256: HASH })).rejects.toThrow('Extension package hash mismatch');
  });
});

describe('checkExtensionUpdate', () => {
  const release = { id: 'sample.translate', version: '1.3.0', downloadUrl: 'https://repo.test/s-1.3.0.velnorext', sha256: HASH };

  it('installs a newer release that asks for no new permission', async () => {
    const host = fakeTransport((cmd) => (cmd === 'extension_fetch_to_temp' ? { tempId: 't', manifestStr: JSON.stringify(sampleManifest({ version: '1.3.0' })), packageHash: HASH } : null));
    setTransport(host);
    await expect(checkExtensionUpdate(installed[0], release, context)).resolves.toMatchObject({ status: 'updated', latestVersion: '1.3.0' });
    expect(host.calls.map((c) => c.cmd)).toEqual(['extension_fetch_to_temp', 'extension_finalize_install']);
    expect(host.calls[1].args).toMatchObject({ isUpdate: true });
  });

  it('waits for confirmation when the release asks for more, and refuses a package of another id', async () => {
    setTransport(fakeTransport(() => ({ tempId: 't', manifestStr: JSON.stringify(sampleManifest({ version: '1.3.0', permissions: ['network', 'files'] })), packageHash: HASH })));
    await expect(checkExtensionUpdate(installed[0], release, context)).resolves.toMatchObject({ status: 'confirmation-required' });
    setTransport(fakeTransport(() => ({ tempId: 't', manifestStr: JSON.stringify(sampleManifest({ id: 'evil', version: '1.3.0' })), packageHash: HASH })));
    await expect(checkExtensionUpdate(installed[0], release, context)).rejects.toThrow('Extension package id "evil" does not match "sample.translate"');
  });

  it('reports an installed version as up to date without fetching', async () => {
    const host = fakeTransport();
    setTransport(host);
    await expect(checkExtensionUpdate(installed[0], { ...release, version: '1.2.0' }, context)).resolves.toMatchObject({ status: 'up-to-date' });
    expect(host.calls).toEqual([]);
  });
});
