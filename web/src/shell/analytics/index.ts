// Analytics in the main window: the PostHog client on the build's endpoint,
// the main window's hooks and the command-bus service for forwarded events.
import posthog from 'posthog-js/no-external';
import { invoke } from '../../host';
import { analyticsSettings } from '../build-settings';
import { registerMainWindowIntegrations } from '../main-window/integrations';
import { localGet, storeGet } from '../store';
import { Analytics, type AnalyticsEnvironment, type AnalyticsServices } from './analytics';
import { PostHogAdaptor, TrackerDispatcher } from './trackers';

export * from './analytics';
export * from './trackers';

function webStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function hostAnalyticsEnvironment(): AnalyticsEnvironment {
  return {
    enabled: () => storeGet('analytics.enabled') === true,
    appVersion: () => invoke<string>('plugin:app|version'),
    locale: () => {
      const language = storeGet('app.language');
      return typeof language === 'string' && language !== '' ? language : 'en';
    },
    updaterTrack: () => (localGet('local.updater.track') === 'beta' ? 'beta' : 'stable'),
    now: () => new Date(),
    origin: window.location.origin,
    storage: webStorage(),
    setInterval: (callback, ms) => window.setInterval(callback, ms),
    clearInterval: (handle) => window.clearInterval(handle as number),
  };
}

/** The services of a build with an endpoint and a token; none otherwise. */
export function buildAnalyticsServices(settings = analyticsSettings()): AnalyticsServices | null {
  if (!settings.endpoint || !settings.projectToken) return null;
  const adaptor = new PostHogAdaptor(posthog, settings.projectToken, { endpoint: settings.endpoint });
  return { dispatcher: new TrackerDispatcher([adaptor]), capture: adaptor };
}

let analytics: Analytics | null = null;

function instance(): Analytics {
  analytics ??= new Analytics(hostAnalyticsEnvironment(), buildAnalyticsServices());
  return analytics;
}

export function initAnalytics(): Promise<void> {
  return instance()
    .init()
    .catch((error: unknown) => console.error('[analytics] init failed', error));
}

export const setAnalyticsCaptureEnabled = (enabled: boolean) => instance().setCaptureEnabled(enabled);
export const identifyAnalyticsAccount = (accountId: string) => instance().identifyAccount(accountId);
export const resetAnalyticsAccount = () => instance().resetAccount();
export const trackScreenView = (screen: string, params: Record<string, string>) => instance().trackScreenView(screen, params);
export const dispatchAnalyticsEvent = (event: unknown, props: unknown) => instance().dispatchEvent(event, props);

/** The command bus's `analytics` service: `{event, props}` from any window. */
export const analyticsCommandService = {
  sendAnalyticsEvent: (payload: { event?: unknown; props?: unknown } = {}) => dispatchAnalyticsEvent(payload.event, payload.props),
};

/** Fills the main window's analytics hooks; the start sequence starts analytics after the first render. */
export function installAnalytics(): void {
  registerMainWindowIntegrations({
    analytics: { trackScreenView, setAnalyticsCaptureEnabled, identifyAnalyticsAccount, resetAnalyticsAccount },
  });
}
