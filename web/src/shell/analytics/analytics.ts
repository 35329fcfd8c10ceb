// Anonymous usage statistics, only for users who switched them on
// (`analytics.enabled`, off by default) and only in builds that name an
// ingestion endpoint. Lives in the main window; other windows forward their
// events through the command bus.
import { TrackerDispatcher, type CaptureControl, type Properties } from './trackers';

export const ANALYTICS_HEARTBEAT_MS = 30 * 60 * 1000;
export const FIRST_LAUNCH_MARKER = 'velnor.analytics.first_launch_sent';
export const LAST_ACTIVE_DAILY_MARKER = 'velnor.analytics.last_app_active_daily';

/** The events other parts may send; any other name is dropped. */
export const FORWARDED_EVENTS = new Set([
  'translation_triggered',
  'translation_completed',
  'ocr_triggered',
  'ocr_completed',
  'workflow_executed',
  'workflow_created',
  'workflow_edited',
  'workflow_deleted',
  'workflow_canceled',
]);

export interface MarkerStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface AnalyticsEnvironment {
  /** `analytics.enabled` as stored now. */
  enabled(): boolean;
  appVersion(): Promise<string>;
  /** `app.language`, "en" when unset. */
  locale(): string;
  /** `local.updater.track`. */
  updaterTrack(): string;
  now(): Date;
  /** The web UI's own origin, for page locations. */
  origin: string;
  storage: MarkerStorage | null;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface AnalyticsServices {
  dispatcher: TrackerDispatcher;
  capture: CaptureControl;
}

/** Local date as "YYYY-MM-DD". */
export function localDate(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function pagePath(screen: string): string {
  const cleaned = screen.replace(/^\/+/, '').replace(/[^A-Za-z0-9_/-]/g, '-');
  return `/${cleaned || 'main'}`;
}

// Web storage that cannot be used falls back to memory for the window's life.
class Markers {
  private readonly memory = new Map<string, string>();
  constructor(private readonly storage: MarkerStorage | null) {}
  get(key: string): string | null {
    try {
      if (this.storage) return this.storage.getItem(key);
    } catch {
      // fall through to memory
    }
    return this.memory.get(key) ?? null;
  }
  set(key: string, value: string): void {
    this.memory.set(key, value);
    try {
      this.storage?.setItem(key, value);
    } catch {
      // memory keeps it
    }
  }
}

export class Analytics {
  private initialized = false;
  private identifiedAccount: string | null = null;
  private lastScreenView: string | null = null;
  private timer: unknown = null;
  private starting: Promise<void> | null = null;
  private readonly markers: Markers;

  /** `services` is null when the build names no endpoint: then nothing ever starts. */
  constructor(
    private readonly env: AnalyticsEnvironment,
    private readonly services: AnalyticsServices | null,
  ) {
    this.markers = new Markers(env.storage);
  }

  private active(): boolean {
    return this.services !== null && this.env.enabled();
  }

  private async globalParams(): Promise<Properties> {
    const track = this.env.updaterTrack();
    return {
      app_version: await this.env.appVersion(),
      platform: 'linux',
      product_surface: 'desktop',
      distribution_channel: 'direct',
      updater_track: track,
      release_channel: `direct/${track}`,
    };
  }

  private send(name: string, properties: Properties): void {
    this.services?.dispatcher.event(name, properties);
  }

  private dailyActivity(reason: 'launch' | 'screen' | 'heartbeat'): void {
    const today = localDate(this.env.now());
    if (this.markers.get(LAST_ACTIVE_DAILY_MARKER) === today) return;
    this.send('app_active_daily', { date: today, locale: this.env.locale(), reason });
    this.markers.set(LAST_ACTIVE_DAILY_MARKER, today);
  }

  private ensureTimer(): void {
    if (this.timer !== null) return;
    this.timer = this.env.setInterval(() => {
      if (this.active() && this.initialized) this.dailyActivity('heartbeat');
    }, ANALYTICS_HEARTBEAT_MS);
  }

  private stopTimer(): void {
    if (this.timer === null) return;
    this.env.clearInterval(this.timer);
    this.timer = null;
  }

  private screenView(screen: string, params: Properties, source: 'launch' | 'navigation'): void {
    const properties = { surface: 'main', ...params, screen, source };
    const text = JSON.stringify(properties);
    if (text === this.lastScreenView) return;
    this.lastScreenView = text;
    const path = pagePath(screen);
    try {
      this.send('screen_view', properties);
      this.services?.dispatcher.pageview({
        ...properties,
        page_title: screen,
        page_path: path,
        page_location: `${this.env.origin}${path}`,
        $current_url: `${this.env.origin}${path}`,
      });
    } catch (error) {
      console.warn('[analytics] screen_view failed', error);
    }
  }

  /** The start; runs once, later calls only refresh the client. */
  init(): Promise<void> {
    if (!this.starting) {
      this.starting = this.start().finally(() => {
        this.starting = null;
      });
    }
    return this.starting;
  }

  private async start(): Promise<void> {
    if (!this.active() || !this.services) return;
    const { dispatcher, capture } = this.services;
    if (this.initialized) {
      dispatcher.setGlobalParams(await this.globalParams());
      capture.optIn();
      this.dailyActivity('launch');
      this.ensureTimer();
      return;
    }
    const params = await this.globalParams();
    if (!this.active()) return;
    dispatcher.init();
    dispatcher.setGlobalParams(params);
    capture.optIn();
    this.initialized = true;
    const locale = this.env.locale();
    if (this.markers.get(FIRST_LAUNCH_MARKER) !== '1') {
      if (this.markers.get(LAST_ACTIVE_DAILY_MARKER) === null) this.send('first_launch', { locale });
      this.markers.set(FIRST_LAUNCH_MARKER, '1');
    }
    this.send('app_launch', { locale });
    this.dailyActivity('launch');
    this.screenView('main', {}, 'launch');
    this.ensureTimer();
    console.info('[analytics] initialized, app_launch sent');
  }

  async setCaptureEnabled(enabled: boolean): Promise<void> {
    if (enabled) {
      await this.init();
      return;
    }
    this.identifiedAccount = null;
    this.stopTimer();
    if (this.initialized && this.services) {
      this.services.capture.reset();
      this.services.capture.optOut();
    }
  }

  async trackScreenView(screen: string, params: Properties = {}): Promise<void> {
    if (!this.active()) return;
    await this.init();
    if (!this.active() || !this.initialized) return;
    this.dailyActivity('screen');
    this.screenView(screen, params, 'navigation');
  }

  async identifyAccount(accountId: string): Promise<void> {
    const id = `account:${accountId}`;
    if (!this.active() || this.identifiedAccount === id) return;
    await this.init();
    if (!this.active() || !this.initialized) return;
    this.identifiedAccount = id;
    this.services?.dispatcher.setPeopleProfile({ uniqueId: id });
  }

  async resetAccount(): Promise<void> {
    this.identifiedAccount = null;
    if (!this.initialized || !this.services) return;
    const { dispatcher, capture } = this.services;
    capture.reset();
    if (!this.env.enabled()) {
      capture.optOut();
      return;
    }
    dispatcher.setGlobalParams(await this.globalParams());
    capture.optIn();
  }

  /** An event forwarded from the command bus. */
  async dispatchEvent(event: unknown, props: unknown): Promise<void> {
    if (typeof event !== 'string' || !FORWARDED_EVENTS.has(event)) return;
    if (!this.active()) return;
    await this.init();
    if (!this.active() || !this.initialized) return;
    const properties = typeof props === 'object' && props !== null && !Array.isArray(props) ? (props as Properties) : {};
    this.send(event, properties);
  }

  dispose(): void {
    this.stopTimer();
  }
}
