// Usage statistics are opt-in: the real PostHog client against a loopback
// ingestion endpoint, and the start, daily activity and screen-view rules
// against a recording tracker.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { gunzipSync } from 'node:zlib';
import posthog from 'posthog-js/no-external';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { waitFor } from '@testing-library/react';
import { Analytics, LAST_ACTIVE_DAILY_MARKER, localDate, pagePath, type AnalyticsEnvironment, type MarkerStorage } from './analytics';
import { PostHogAdaptor, TrackerDispatcher, type CaptureControl, type Properties, type Tracker } from './trackers';
import { buildAnalyticsServices } from '.';

function memoryStorage(initial: Record<string, string> = {}): MarkerStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return { data, getItem: (k) => data[k] ?? null, setItem: (k, v) => void (data[k] = v) };
}

function environment(overrides: Partial<AnalyticsEnvironment> & { enabled: () => boolean }): AnalyticsEnvironment {
  return {
    appVersion: async () => '0.3.0',
    locale: () => 'en',
    updaterTrack: () => 'stable',
    now: () => new Date(2026, 11, 18, 10, 0, 0),
    origin: 'velnor://localhost',
    storage: memoryStorage(),
    setInterval: () => 1,
    clearInterval: () => {},
    ...overrides,
  };
}

describe('with the ingestion endpoint on a loopback server', () => {
  let server: Server;
  let endpoint: string;
  const events: Array<{ event: string; properties: Properties }> = [];
  let requests = 0;

  // The client sends plain JSON or gzip-compressed JSON.
  interface Sent {
    event: string;
    properties?: Properties;
  }
  function decode(raw: Buffer): Sent & { batch?: Sent[] } {
    const bytes = raw[0] === 0x1f && raw[1] === 0x8b ? gunzipSync(raw) : raw;
    return JSON.parse(bytes.toString('utf8') || '{}');
  }

  beforeAll(async () => {
    server = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on('data', (c: Buffer) => chunks.push(c));
      req.on('end', () => {
        requests += 1;
        const body = decode(Buffer.concat(chunks));
        for (const item of body.batch ?? [body]) events.push({ event: item.event, properties: item.properties ?? {} });
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end('{"status":1}');
      });
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    endpoint = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(async () => {
    server.closeAllConnections();
    await new Promise<void>((resolve) => server.close(() => resolve()));
  });

  it('sends nothing until turned on, app_launch once, and nothing while off', async () => {
    const init = vi.spyOn(posthog, 'init');
    let enabled = false; // a fresh profile
    const services = buildAnalyticsServices({ endpoint, projectToken: `phc_${'a'.repeat(44)}` })!;
    const analytics = new Analytics(environment({ enabled: () => enabled }), services);

    await analytics.init();
    await analytics.trackScreenView('settings', {});
    await analytics.dispatchEvent('translation_triggered', { engine_count: 1 });
    expect(init).not.toHaveBeenCalled();
    expect(requests).toBe(0);

    enabled = true;
    await analytics.setCaptureEnabled(true);
    await waitFor(() => expect(events).toHaveLength(5));
    expect(events.map((e) => e.event).sort()).toEqual(['$pageview', 'app_active_daily', 'app_launch', 'first_launch', 'screen_view']);
    expect(events.find((e) => e.event === 'app_launch')!.properties).toMatchObject({ locale: 'en', app_version: '0.3.0', platform: 'linux', release_channel: 'direct/stable' });

    enabled = false;
    await analytics.setCaptureEnabled(false);
    await analytics.trackScreenView('history', {});
    await analytics.dispatchEvent('translation_triggered', { engine_count: 2 });
    services.dispatcher.event('workflow_created', { step_count: 1 }); // even a direct call is held back once opted out

    enabled = true;
    await analytics.setCaptureEnabled(true);
    await analytics.dispatchEvent('ocr_triggered', { ocr_mode: 'ocr' });
    // Opted out, the client drops events instead of queueing them: once this
    // later one arrived, nothing from the off time is on its way.
    await waitFor(() => expect(events.map((e) => e.event)).toContain('ocr_triggered'));
    expect(events.filter((e) => e.event === 'app_launch')).toHaveLength(1);
    expect(events.map((e) => e.event)).not.toContain('translation_triggered');
    expect(events.map((e) => e.event)).not.toContain('workflow_created');
    expect(events.filter((e) => e.event === 'screen_view').map((e) => e.properties.screen)).toEqual(['main']);
    expect(init).toHaveBeenCalledTimes(1);
    analytics.dispose();
  });

  it('never starts in a build without an endpoint', () => {
    expect(buildAnalyticsServices({ endpoint: '', projectToken: 'phc_x' })).toBeNull();
    expect(buildAnalyticsServices({ endpoint: 'http://127.0.0.1:1', projectToken: '' })).toBeNull();
  });
});

describe('start and events', () => {
  function recorder() {
    const calls: Array<[string, ...unknown[]]> = [];
    const tracker: Tracker = {
      init: () => void calls.push(['init']),
      event: (name, properties) => void calls.push(['event', name, properties]),
      pageview: (properties) => void calls.push(['pageview', properties]),
      setGlobalParams: (params) => void calls.push(['setGlobalParams', params]),
      setPeopleProfile: (profile) => void calls.push(['setPeopleProfile', profile]),
    };
    const capture: CaptureControl = {
      optIn: () => void calls.push(['optIn']),
      optOut: () => void calls.push(['optOut']),
      reset: () => void calls.push(['reset']),
    };
    const events = () => calls.filter((c) => c[0] === 'event').map((c) => c[1]);
    return { calls, events, services: { dispatcher: new TrackerDispatcher([tracker]), capture } };
  }

  it('sends first_launch only to an installation without a daily-activity date', async () => {
    const fresh = recorder();
    await new Analytics(environment({ enabled: () => true }), fresh.services).init();
    expect(fresh.events()).toEqual(['first_launch', 'app_launch', 'app_active_daily', 'screen_view']);

    const older = recorder();
    const storage = memoryStorage({ [LAST_ACTIVE_DAILY_MARKER]: '2026-12-01' });
    await new Analytics(environment({ enabled: () => true, storage }), older.services).init();
    expect(older.events()).toEqual(['app_launch', 'app_active_daily', 'screen_view']);
    expect(storage.data['velnor.analytics.first_launch_sent']).toBe('1');
  });

  it('sends daily activity once a day and each distinct screen view once', async () => {
    const { events, calls, services } = recorder();
    let now = new Date(2026, 11, 18, 23, 59, 0);
    let heartbeat: () => void = () => {};
    const analytics = new Analytics(
      environment({ enabled: () => true, now: () => now, setInterval: (callback) => ((heartbeat = callback), 7) }),
      services,
    );
    await analytics.init();
    await analytics.trackScreenView('settings', { tab: 'preferences' });
    await analytics.trackScreenView('settings', { tab: 'preferences' });
    expect(events().filter((e) => e === 'screen_view')).toHaveLength(2); // main and settings
    expect(events().filter((e) => e === 'app_active_daily')).toHaveLength(1);
    now = new Date(2026, 11, 19, 0, 1, 0);
    heartbeat();
    await analytics.trackScreenView('history', {});
    const daily = calls.filter((c) => c[0] === 'event' && c[1] === 'app_active_daily').map((c) => c[2]);
    expect(daily).toEqual([
      { date: '2026-12-18', locale: 'en', reason: 'launch' },
      { date: '2026-12-19', locale: 'en', reason: 'heartbeat' },
    ]);
    const page = calls.filter((c) => c[0] === 'pageview').at(-1)![1] as Properties;
    expect(page).toMatchObject({ screen: 'history', source: 'navigation', page_path: '/history', page_location: 'velnor://localhost/history' });
  });

  it('switching off resets and opts out; accounts are identified once', async () => {
    const { calls, services } = recorder();
    let enabled = true;
    const analytics = new Analytics(environment({ enabled: () => enabled }), services);
    await analytics.identifyAccount('u1');
    await analytics.identifyAccount('u1');
    expect(calls.filter((c) => c[0] === 'setPeopleProfile')).toEqual([['setPeopleProfile', { uniqueId: 'account:u1' }]]);
    enabled = false;
    await analytics.setCaptureEnabled(false);
    expect(calls.slice(-2)).toEqual([['reset'], ['optOut']]);
    await analytics.identifyAccount('u2');
    expect(calls.filter((c) => c[0] === 'setPeopleProfile')).toHaveLength(1);
  });

  it('drops event names it does not know and survives a failing tracker', async () => {
    const { events, services } = recorder();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const broken: Tracker = { event: () => { throw new Error('boom'); } };
    const dispatcher = new TrackerDispatcher([broken, ...[(services.dispatcher as unknown as { trackers: Tracker[] }).trackers[0]]]);
    const analytics = new Analytics(environment({ enabled: () => true }), { dispatcher, capture: services.capture });
    await analytics.init();
    await analytics.dispatchEvent('password_typed', {});
    await analytics.dispatchEvent('workflow_deleted', { workflow_origin: 'user' });
    expect(events().at(-1)).toBe('workflow_deleted');
    expect(events()).not.toContain('password_typed');
    expect(warn).toHaveBeenCalledWith('[analytics] tracker event failed', expect.any(Error));
    warn.mockRestore();
  });

  it('builds page paths and local dates', () => {
    expect(pagePath('//settings/general tab')).toBe('/settings/general-tab');
    expect(pagePath('')).toBe('/main');
    expect(localDate(new Date(2026, 0, 5))).toBe('2026-01-05');
  });
});

describe('the real adaptor', () => {
  it('starts the client with nothing automatic and no outside scripts', () => {
    const client = { init: vi.fn() } as unknown as typeof posthog;
    new PostHogAdaptor(client, 'phc_token', { endpoint: 'https://ingest.example.test' }).init();
    expect((client.init as ReturnType<typeof vi.fn>).mock.calls[0][1]).toMatchObject({
      api_host: 'https://ingest.example.test',
      autocapture: false,
      capture_pageview: false,
      disable_session_recording: true,
      disable_surveys: true,
      advanced_disable_flags: true,
      disable_external_dependency_loading: true,
    });
  });
});
