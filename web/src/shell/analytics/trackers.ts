// The analytics services behind one dispatcher. Only PostHog is used: its
// build that never loads outside scripts, with everything automatic off.
import type { PostHog } from 'posthog-js';

export type Properties = Record<string, unknown>;

export interface Tracker {
  init?: () => void;
  event?: (name: string, properties: Properties) => void;
  pageview?: (properties: Properties) => void;
  setGlobalParams?: (params: Properties) => void;
  setPeopleProfile?: (profile: Properties & { uniqueId: string }) => void;
}

type TrackerMethod = keyof Tracker;

/** Hands each call to every tracker that has the method; one failing does not stop the others. */
export class TrackerDispatcher {
  constructor(private readonly trackers: Tracker[]) {}

  private each<M extends TrackerMethod>(method: M, ...args: Parameters<NonNullable<Tracker[M]>>): void {
    for (const tracker of this.trackers) {
      const fn = tracker[method] as ((...a: unknown[]) => void) | undefined;
      if (!fn) continue;
      try {
        fn.apply(tracker, args);
      } catch (error) {
        console.warn(`[analytics] tracker ${method} failed`, error);
      }
    }
  }

  init(): void {
    this.each('init');
  }
  event(name: string, properties: Properties): void {
    this.each('event', name, properties);
  }
  pageview(properties: Properties): void {
    this.each('pageview', properties);
  }
  setGlobalParams(params: Properties): void {
    this.each('setGlobalParams', params);
  }
  setPeopleProfile(profile: Properties & { uniqueId: string }): void {
    this.each('setPeopleProfile', profile);
  }
}

/** The PostHog client's controls beyond the dispatcher's calls. */
export interface CaptureControl {
  optIn(): void;
  optOut(): void;
  reset(): void;
}

export interface PostHogAdaptorOptions {
  endpoint: string;
  persistence?: 'localStorage' | 'memory';
}

export class PostHogAdaptor implements Tracker, CaptureControl {
  private started = false;

  constructor(
    private readonly client: PostHog,
    private readonly projectToken: string,
    private readonly options: PostHogAdaptorOptions,
  ) {}

  init(): void {
    this.client.init(this.projectToken, {
      api_host: this.options.endpoint,
      defaults: '2026-01-30',
      persistence: this.options.persistence ?? 'localStorage',
      debug: false,
      autocapture: false,
      capture_pageview: false,
      capture_pageleave: false,
      rageclick: false,
      capture_dead_clicks: false,
      capture_heatmaps: false,
      capture_exceptions: false,
      capture_performance: false,
      disable_session_recording: true,
      disable_surveys: true,
      disable_web_experiments: true,
      disable_product_tours: true,
      disable_conversations: true,
      disable_external_dependency_loading: true,
      advanced_disable_flags: true,
      advanced_disable_feature_flags: true,
      // Nothing leaves before the start opts in explicitly.
      opt_out_capturing_by_default: true,
      request_batching: false,
      save_referrer: false,
    });
    this.started = true;
  }

  event(name: string, properties: Properties): void {
    this.client.capture(name, properties);
  }

  pageview(properties: Properties): void {
    this.client.capture('$pageview', properties);
  }

  setGlobalParams(params: Properties): void {
    this.client.register(params);
  }

  setPeopleProfile({ uniqueId, ...rest }: Properties & { uniqueId: string }): void {
    this.client.identify(uniqueId, rest);
  }

  optIn(): void {
    if (this.started) this.client.opt_in_capturing({ captureEventName: false });
  }

  optOut(): void {
    if (this.started) this.client.opt_out_capturing();
  }

  reset(): void {
    if (this.started) this.client.reset();
  }
}
