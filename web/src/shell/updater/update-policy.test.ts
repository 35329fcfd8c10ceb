// The update policy: decisions, policy validation and fetch, the automatic
// check and the heartbeat, installation and the dialog's progress texts.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent } from '../../host/updater';
import type { ReleaseSettings } from '../build-settings';
import { validatePolicy, type LocalizedText, type UpdatePolicy } from './policy';
import { formatSize, progressPercent, progressSizes } from './progress';
import {
  AUTO_CHECK_COOLDOWN_MS,
  HEARTBEAT_MS,
  createUpdater,
  decideUpdate,
  installAttemptOf,
  releaseNotesFor,
  updaterEnvironment,
  type DirectUpdateLike,
  type UpdateDecision,
  type UpdaterDeps,
} from './update-policy';

const SETTINGS: ReleaseSettings = {
  releaseHost: 'https://dl.example.test/',
  siteUrl: 'https://www.example.test',
  pages: { home: 'https://www.example.test/', download: 'https://www.example.test/download', changelog: '/changelog' },
  links: { github: 'g', telegram: 't', x: 'x' },
};
const NOW = Date.UTC(2026, 11, 18, 12, 0, 0);
const text = (en: string): LocalizedText => ({ en, 'zh-hans': en, 'zh-hant': en, ja: en, ko: en });

function directUpdate(version = '0.4.0', rawJson: Record<string, unknown> = {}): DirectUpdateLike & { events: DownloadEvent[]; failInstall?: Error } {
  const update = {
    currentVersion: '0.3.0',
    version,
    date: null,
    body: 'Notes',
    rawJson,
    events: [] as DownloadEvent[],
    failInstall: undefined as Error | undefined,
    async download(onEvent?: (event: DownloadEvent) => void) {
      for (const event of update.events) onEvent?.(event);
    },
    async install() {
      if (update.failInstall) throw update.failInstall;
    },
  };
  return update;
}

interface Harness {
  deps: UpdaterDeps;
  local: Record<string, unknown>;
  policies: Record<string, { status: number; body?: unknown }>;
  timers: Array<{ callback: () => void; ms: number }>;
  fetched: string[];
  relaunched: number;
}

function harness(overrides: Partial<UpdaterDeps> & { update?: DirectUpdateLike | null; local?: Record<string, unknown> } = {}): Harness {
  const h: Harness = { local: { 'local.updater.track': 'stable', ...overrides.local }, policies: {}, timers: [], fetched: [], relaunched: 0 } as unknown as Harness;
  const update = overrides.update === undefined ? directUpdate() : overrides.update;
  h.deps = {
    environment: updaterEnvironment('direct', 'linux'),
    settings: SETTINGS,
    directCheck: async () => update,
    appVersion: async () => '0.3.0',
    localGet: (key) => h.local[key] ?? null,
    localSet: async (key, value) => void (h.local[key] = value),
    fetch: async (url) => {
      h.fetched.push(url);
      const answer = h.policies[url] ?? { status: 404 };
      return new Response(answer.body === undefined ? '' : JSON.stringify(answer.body), { status: answer.status });
    },
    relaunch: async () => void (h.relaunched += 1),
    now: () => NOW,
    setTimeout: (callback, ms) => {
      h.timers.push({ callback, ms });
      return h.timers.length;
    },
    clearTimeout: () => {},
    ...overrides,
  };
  return h;
}

const POLICY_LATEST = 'https://dl.example.test/updates/linux/direct/stable/policies/latest.json';
const POLICY_FROM = 'https://dl.example.test/updates/linux/direct/stable/policies/from/0.3.0.json';

afterEach(() => vi.restoreAllMocks());

describe('decisions', () => {
  const update = { version: '1.0.0' };
  it.each<[string, string | null, UpdatePolicy | null, UpdateDecision['status']]>([
    ['a skipped version at normal', '1.0.0', null, 'skipped'],
    ['a skipped version with a security policy', '1.0.0', { level: 'security' }, 'available'],
    ['another skipped version', '0.9.0', null, 'available'],
    ['a required policy', '1.0.0', { level: 'required' }, 'required'],
    ['a blocked policy for another version', null, { level: 'blocked', targetVersion: '1.0.1' }, 'available'],
    ['a blocked policy for this version', null, { level: 'blocked', targetVersion: '1.0.0' }, 'blocked'],
  ])('%s', (_name, skipped, policy, status) => {
    expect(decideUpdate(update, skipped, policy).status).toBe(status);
  });

  it('blocks with the English message or the fallback reason', () => {
    expect(decideUpdate(update, null, { level: 'blocked', message: text('Reinstall please') })).toMatchObject({ reason: 'Reinstall please' });
    const fallback = decideUpdate(update, null, { level: 'blocked' });
    expect(fallback).toEqual({ status: 'blocked', reason: 'This version cannot update safely through the automatic updater.', policy: { level: 'blocked' } });
  });
});

describe('policy validation', () => {
  const now = new Date(NOW);
  it.each<[string, unknown, string, string | null]>([
    ['a message with only "en"', { level: 'important', message: { en: 'x' } }, 'invalid', 'message is not a text in every content locale'],
    ['checkAfterMs below the minimum', { checkAfterMs: 60_000 }, 'invalid', 'checkAfterMs out of range: 60000'],
    ['a manual address on another host', { manualUrl: 'https://evil.test/get' }, 'invalid', 'manualUrl is not first-party: https://evil.test/get'],
    ['an unknown level', { level: 'urgent' }, 'invalid', 'unknown level "urgent"'],
    ['an expiry that is not a date', { expiresAt: 'soon' }, 'invalid', 'invalid expiresAt'],
    ['an expiry of yesterday', { level: 'blocked', expiresAt: '2026-12-17T12:00:00Z' }, 'missing', null],
    ['a first-party manual address', { level: 'blocked', manualUrl: 'https://dl.example.test/get' }, 'loaded', null],
  ])('%s', (_name, raw, status, error) => {
    const result = validatePolicy(raw, 'u', now, SETTINGS);
    expect(result.status).toBe(status);
    expect(result.error).toBe(error);
  });

  it('keeps the cleaned policy of an invalid one', () => {
    const result = validatePolicy({ level: 'security', checkAfterMs: 60_000, manualUrl: 'http://www.example.test/x' }, 'u', now, SETTINGS);
    expect(result.policy).toEqual({ level: 'security' });
    expect(result.error).toBe('checkAfterMs out of range: 60000; manualUrl is not first-party: http://www.example.test/x');
  });
});

describe('checkForUpdates', () => {
  it('offers a skipped version only when asked by hand or urged by the policy', async () => {
    const h = harness({ local: { 'local.updater.skippedVersion': '0.4.0' } });
    const updater = createUpdater(h.deps);
    expect((await updater.checkForUpdates()).status).toBe('skipped');
    expect((await updater.checkForUpdates({ manual: true })).status).toBe('available');
    h.policies[POLICY_FROM] = { status: 200, body: { level: 'security' } };
    const urged = await updater.checkForUpdates();
    expect(urged).toMatchObject({ status: 'available', track: 'stable', policy: { level: 'security' } });
    expect(h.fetched).toContain(POLICY_FROM);
  });

  it('asks the host with the two manifests of the track and falls back to the latest policy', async () => {
    const requests: unknown[] = [];
    const h = harness({ local: { 'local.updater.track': 'beta' } });
    h.deps.directCheck = async (request) => (requests.push(request), directUpdate());
    const updater = createUpdater(h.deps);
    await updater.checkForUpdates();
    expect(requests).toEqual([
      {
        platform: 'linux',
        track: 'beta',
        endpoints: [
          'https://dl.example.test/updates/linux/direct/beta/from/{{current_version}}.json',
          'https://dl.example.test/updates/linux/direct/beta/latest.json',
        ],
      },
    ]);
    expect(updater.getUpdaterStatus()).toMatchObject({ lastPolicyStatus: 'missing', lastPolicyUrl: 'https://dl.example.test/updates/linux/direct/beta/policies/latest.json' });
  });

  it('a failing policy server does not stop the offer', async () => {
    const h = harness();
    h.policies[POLICY_FROM] = { status: 500 };
    const updater = createUpdater(h.deps);
    expect((await updater.checkForUpdates()).status).toBe('available');
    expect(updater.getUpdaterStatus()).toMatchObject({ lastPolicyStatus: 'failed', lastPolicyError: 'HTTP 500' });
  });

  it('counts failed automatic checks and warns from the third', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const h = harness();
    h.deps.directCheck = async () => Promise.reject('network down');
    const updater = createUpdater(h.deps);
    const degraded = [];
    for (let i = 0; i < 4; i += 1) degraded.push(((await updater.checkForUpdates()) as { degraded: boolean }).degraded);
    expect(degraded).toEqual([false, false, true, true]);
    expect(await updater.checkForUpdates({ manual: true })).toMatchObject({ status: 'error', error: 'network down', degraded: false });
    expect(h.local['local.updater.autoFailureStreak']).toBe(4);
    h.deps.directCheck = async () => null;
    expect((await updater.checkForUpdates()).status).toBe('up-to-date');
    expect(h.local['local.updater.autoFailureStreak']).toBe(0);
  });

  it('the store channel never checks', async () => {
    const h = harness({ environment: updaterEnvironment('msstore', 'linux') });
    const check = vi.fn(h.deps.directCheck);
    h.deps.directCheck = check;
    expect((await createUpdater(h.deps).checkForUpdates({ manual: true })).status).toBe('up-to-date');
    expect(check).not.toHaveBeenCalled();
  });
});

describe('schedulers', () => {
  it('checks at once on a first start and stores the time; later starts wait for the cooldown', async () => {
    const h = harness({ update: null });
    const updater = createUpdater(h.deps);
    const results: UpdateDecision[] = [];
    updater.startAutoUpdateCheck((d) => results.push(d));
    expect(h.timers[0].ms).toBe(0);
    await h.timers[0].callback();
    await vi.waitFor(() => expect(results).toHaveLength(1));
    expect(h.local['local.updater.lastAutoCheckAt']).toBe(NOW);
    expect(h.timers[1].ms).toBe(AUTO_CHECK_COOLDOWN_MS);

    const later = harness({ update: null, local: { 'local.updater.lastAutoCheckAt': NOW - AUTO_CHECK_COOLDOWN_MS + 500 } });
    createUpdater(later.deps).startAutoUpdateCheck(() => {});
    expect(later.timers[0].ms).toBe(1_000);
    const dialog = harness({ update: null, local: { 'local.updater.lastAutoCheckAt': NOW - AUTO_CHECK_COOLDOWN_MS } });
    createUpdater(dialog.deps).startAutoUpdateCheck(() => {}, { isDialogActive: () => true });
    expect(dialog.timers[0].ms).toBe(60_000);
  });

  it('the heartbeat reports a block whatever the version and waits its default after an invalid interval', async () => {
    const h = harness();
    h.policies[POLICY_FROM] = { status: 200, body: { level: 'blocked', targetVersion: '9.9.9', checkAfterMs: 60_000 } };
    const results: UpdateDecision[] = [];
    createUpdater(h.deps).startUpdatePolicyHeartbeat((d) => results.push(d));
    await h.timers[0].callback();
    await vi.waitFor(() => expect(h.timers).toHaveLength(2));
    expect(results).toEqual([
      expect.objectContaining({ status: 'blocked', manualUrl: 'https://www.example.test/download', track: 'stable' }),
    ]);
    expect(h.timers[1].ms).toBe(HEARTBEAT_MS);
  });
});

describe('installation', () => {
  it('fails before any check', async () => {
    await expect(createUpdater(harness().deps).installUpdate({ version: '1.0.0' })).rejects.toThrow(
      'Update object not registered (was checkForUpdates() called?)',
    );
  });

  it('reports progress, installs and restarts; a failure carries the attempt', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const update = directUpdate('0.4.0', { platforms: { 'linux-x86_64': { url: 'https://dl.example.test/v.tar.gz' } } });
    update.events = [
      { event: 'Started', data: { contentLength: 3_145_728 } },
      { event: 'Progress', data: { chunkLength: 1_048_576 } },
    ];
    const h = harness({ update });
    const updater = createUpdater(h.deps);
    const decision = await updater.checkForUpdates({ manual: true });
    const info = (decision as { update: Parameters<typeof updater.installUpdate>[0] }).update;
    expect(info.artifactUrl).toBe('https://dl.example.test/v.tar.gz');
    const progress: Parameters<typeof progressPercent>[0][] = [];
    await updater.installUpdate(info, (p) => progress.push(p));
    expect(h.relaunched).toBe(1);
    expect(progressPercent(progress[1])).toBe(33);
    expect(progressSizes(progress[1])).toBe('1.0 MB / 3.0 MB');

    update.failInstall = new Error('disk full');
    const error = await updater.installUpdate(info).catch((e: unknown) => e);
    expect(installAttemptOf(error)).toMatchObject({ status: 'failed', phase: 'install', error: 'disk full', manualUrl: 'https://www.example.test/download' });
    expect(updater.getUpdaterStatus().lastInstallAttempt).toMatchObject({ status: 'failed' });
  });
});

describe('texts', () => {
  it('sizes, percentages and release notes', () => {
    expect([formatSize(0), formatSize(1536), formatSize(3_145_728)]).toEqual(['—', '1.5 KB', '3.0 MB']);
    expect(progressPercent({ event: 'Progress', data: { contentLength: 3_145_728, downloaded: 1_048_576 } })).toBe(33);
    expect(progressPercent({ event: 'Progress', data: { downloaded: 5 } })).toBe(0);
    expect(progressPercent({ event: 'Finished', data: { downloaded: 5 } })).toBe(100);
    const update = { version: '1', body: ' English ', notesI18n: { ja: ' 日本語 ' } };
    expect([releaseNotesFor(update, 'ja'), releaseNotesFor(update, 'ko'), releaseNotesFor(update, 'en')]).toEqual(['日本語', 'English', 'English']);
  });
});
