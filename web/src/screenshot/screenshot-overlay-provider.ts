// Which overlay the host puts over the screens: "auto" (the native one,
// falling back to the webview pages), "webview" or "native".
import { localGet, localSet } from '../shell/store';
import type { ScreenshotOverlayStart } from './constants';

export const SCREENSHOT_OVERLAY_PROVIDER_KEY = 'local.ocr.screenshotOverlayProvider';
export const SCREENSHOT_OVERLAY_PROVIDERS = ['auto', 'webview', 'native'] as const;
export type ScreenshotOverlayProvider = (typeof SCREENSHOT_OVERLAY_PROVIDERS)[number];

export interface ScreenshotOverlayProviderStatus {
  provider: ScreenshotOverlayProvider;
  requestedProvider: ScreenshotOverlayProvider;
  effectiveProvider: 'webview' | 'native';
  fallbackReason: null;
  lastCapture: ScreenshotOverlayStart | null;
}

let lastCapture: ScreenshotOverlayStart | null = null;

function isProvider(value: unknown): value is ScreenshotOverlayProvider {
  return typeof value === 'string' && (SCREENSHOT_OVERLAY_PROVIDERS as readonly string[]).includes(value);
}

export function parseScreenshotOverlayProvider(value: unknown): ScreenshotOverlayProvider {
  if (!isProvider(value)) throw new Error('provider must be one of: auto, webview, native');
  return value;
}

export function readScreenshotOverlayProvider(): ScreenshotOverlayProvider {
  const stored = localGet<unknown>(SCREENSHOT_OVERLAY_PROVIDER_KEY);
  return isProvider(stored) ? stored : 'auto';
}

export function recordLastScreenshotCapture(reply: ScreenshotOverlayStart): void {
  lastCapture = reply;
}

export function getScreenshotOverlayProviderStatus(): ScreenshotOverlayProviderStatus {
  const provider = readScreenshotOverlayProvider();
  return {
    provider,
    requestedProvider: provider,
    effectiveProvider: provider === 'webview' ? 'webview' : 'native',
    fallbackReason: null,
    lastCapture,
  };
}

export async function setScreenshotOverlayProvider(value: unknown): Promise<ScreenshotOverlayProviderStatus> {
  await localSet(SCREENSHOT_OVERLAY_PROVIDER_KEY, isProvider(value) ? value : 'auto');
  return getScreenshotOverlayProviderStatus();
}

export function resetScreenshotOverlayProviderForTests(): void {
  lastCapture = null;
}
