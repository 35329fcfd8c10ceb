// The update dialog's buttons per decision, the blocked download page, and
// the progress shown while downloading.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent } from '../../host/updater';
import { initI18n } from '../i18n';
import { stubElementMethods, stubMatchMedia, stubPointerEvent } from '../testing/dom-stubs';
import { UpdateDialog } from './UpdateDialog';
import { createUpdater, updaterEnvironment, type UpdateDecision, type Updater } from './update-policy';

const SETTINGS = {
  releaseHost: 'https://dl.example.test',
  siteUrl: 'https://www.example.test',
  pages: { home: 'https://www.example.test/', download: 'https://www.example.test/download', changelog: '/changelog' },
  links: { github: 'g', telegram: 't', x: 'x' },
};

let release: () => void;
let updater: Updater;
let opened: string[];

beforeAll(() => initI18n('en'));
beforeEach(() => {
  stubMatchMedia();
  stubPointerEvent();
  stubElementMethods();
  opened = [];
  const local: Record<string, unknown> = {};
  updater = createUpdater({
    environment: updaterEnvironment('direct', 'linux'),
    settings: SETTINGS,
    directCheck: async () => ({
      currentVersion: '0.3.0',
      version: '0.4.0',
      date: null,
      body: 'Faster start',
      rawJson: {},
      async download(onEvent?: (event: DownloadEvent) => void) {
        onEvent?.({ event: 'Started', data: { contentLength: 3_145_728 } });
        onEvent?.({ event: 'Progress', data: { chunkLength: 1_048_576 } });
        await new Promise<void>((resolve) => (release = resolve));
      },
      async install() {},
    }),
    appVersion: async () => '0.3.0',
    localGet: (key) => local[key] ?? null,
    localSet: async (key, value) => void (local[key] = value),
    fetch: async () => new Response('', { status: 404 }),
    relaunch: async () => {},
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function show(decision: UpdateDecision, checkTrigger = -1) {
  return render(
    <UpdateDialog
      updater={updater}
      checkTrigger={checkTrigger}
      seededDecision={checkTrigger < 0 ? { trigger: 0, decision } : null}
      onResult={() => {}}
      onOpenChange={() => {}}
      currentVersion="0.3.0"
      openUrl={async (url) => void opened.push(url)}
      changelogUrl={() => 'https://www.example.test/changelog'}
      downloadPageUrl={SETTINGS.pages.download}
    />,
  );
}

describe('update dialog', () => {
  it('a required update has no Later button and cannot be dismissed', () => {
    show({ status: 'required', update: { version: '0.4.0' }, policy: { level: 'required' } });
    expect(screen.queryByRole('button', { name: 'Later' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Skip This Version' })).toBeNull();
    fireEvent.mouseDown(document.querySelector('.vl-dialog-overlay')!);
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('a block without a manual address opens the download page', () => {
    show({ status: 'blocked', reason: 'x' });
    expect(screen.getByRole('dialog', { name: 'Manual Update Required' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open Download Page' }));
    expect(opened).toEqual(['https://www.example.test/download']);
  });

  it('shows the download progress of a manual check\'s offer', async () => {
    show({ status: 'up-to-date' }, 0);
    expect(await screen.findByRole('dialog', { name: 'Update Available' })).toBeTruthy();
    expect(screen.getByText('Faster start')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Skip This Version' })).toBeTruthy();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    fireEvent.click(screen.getByRole('button', { name: 'Download & Install' }));
    expect(await screen.findByText('33%')).toBeTruthy();
    expect(screen.getByText('1.0 MB / 3.0 MB')).toBeTruthy();
    expect(screen.getByRole('dialog', { name: 'Downloading Update' })).toBeTruthy();
    await act(async () => release());
  });
});
