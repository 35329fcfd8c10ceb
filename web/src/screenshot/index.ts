// The screenshot area of the main window: the one capture flow, its
// provider setting and the services the command bus and executables call.
import { invoke, listen } from '../host';
import { clearShortcutsPaused, markShortcutsPaused } from '../shortcuts';
import { storeGet } from '../shell/store';
import { CaptureFlow, type CaptureHandoff } from './capture-flow';
import { detectQrCodes } from './qr-detect';
import {
  getScreenshotOverlayProviderStatus,
  parseScreenshotOverlayProvider,
  readScreenshotOverlayProvider,
  recordLastScreenshotCapture,
  setScreenshotOverlayProvider,
} from './screenshot-overlay-provider';

export { CaptureFlow, type CaptureHandoff, type CaptureSession, type CaptureResult } from './capture-flow';
export { allocateSessionId } from './session-ids';
export { detectQrCodes, isHttpUrl, type QrCodeResult } from './qr-detect';
export { getScreenshotOverlayProviderStatus, parseScreenshotOverlayProvider, setScreenshotOverlayProvider };

let handoff: CaptureHandoff | null = null;

/** The OCR flow's side of a finished capture; until it is set a capture ends with no service. */
export function setCaptureHandoff(next: CaptureHandoff | null): void {
  handoff = next;
}

async function track(event: string, props: Record<string, unknown>): Promise<unknown> {
  const { commandBus } = await import('../command-bus');
  return commandBus.execute('analytics.track', { event, props });
}

async function toastError(message: string): Promise<void> {
  const { toast } = await import('../shell/notify');
  toast.error(message);
}

async function permissionGuide(message: string): Promise<void> {
  const { requestScreenshotPermissionGuide } = await import('../shell/main-window');
  requestScreenshotPermissionGuide(message);
}

const ENGLISH: Record<string, string> = {
  'ocr.error.disabled': 'OCR is disabled',
  'ocr.error.captureInProgress': 'A previous capture is still in progress',
  'ocr.error.noService': 'No OCR capability configured',
  'ocr.captureFailedWithReason': 'Screenshot failed: {{reason}}',
};

let translate: (key: string, options?: Record<string, unknown>) => string = (key, options) =>
  (ENGLISH[key] ?? key).replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(options?.[name] ?? ''));
void import('../shell/i18n').then(({ i18n }) => {
  translate = (key, options) => (i18n.isInitialized ? i18n.t(key, { defaultValue: ENGLISH[key], ...options }) : ENGLISH[key] ?? key);
});

export const captureFlow = new CaptureFlow({
  invoke,
  listen,
  ocrEnabled: () => storeGet<unknown>('ocr.enabled') !== false,
  ocrLanguage: () => {
    const lang = storeGet<unknown>('ocr.language');
    return typeof lang === 'string' && lang ? lang : 'auto';
  },
  readProvider: readScreenshotOverlayProvider,
  recordLastCapture: recordLastScreenshotCapture,
  markShortcutsPaused,
  clearShortcutsPaused,
  track,
  toastError: (message) => void toastError(message),
  permissionGuide: (message) => void permissionGuide(message).catch(() => {}),
  t: (key, options) => translate(key, options),
  detectQrCodes,
  now: () => performance.now(),
  handoff: () => handoff,
});

/** What the command bus and the executables reach through their services. */
export function screenshotCommandServices() {
  return {
    screenshot: {
      start: (options: unknown) => captureFlow.start({ mode: 'ocr', ...(options as object) }),
      providerStatus: () => getScreenshotOverlayProviderStatus(),
      setProvider: (provider: unknown) => setScreenshotOverlayProvider(parseScreenshotOverlayProvider(provider)),
    },
    ocr: {
      captureText: (options: unknown) => captureFlow.captureText((options ?? {}) as Parameters<CaptureFlow['captureText']>[0]),
    },
  };
}
