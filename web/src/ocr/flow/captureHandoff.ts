// The OCR side of a finished screenshot capture: the capture flow owns the
// session and asks here for the service, the OCR window's first state, the
// recognition and the QR codes.
import { commandBus } from '../../command-bus';
import { emitTo, invoke } from '../../host';
import type { CaptureFlow, CaptureHandoff, CaptureSession } from '../../screenshot/capture-flow';
import { storeGet } from '../../shell/store/settings-store';
import { OCR_SETTINGS, ocrConstants } from '../constants';
import { recognizeRegistry, resolveServiceAndLang } from '../registry';
import { dispatchOcrBridgePayload } from '../store/bridge';
import { setCaptureSessionSource } from './captureSession';
import { isCurrentCapture, runRecognize, showOcrWindowWithImage } from './recognition';

type Timings = Pick<CaptureFlow, 'recordSessionTiming'>;

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The session the OCR window's own store shows, 0 when its page does not answer. */
async function sessionShownInOcrWindow(): Promise<number> {
  try {
    const state = (await commandBus.execute('ocr.getState')) as { currentSessionId?: number } | null;
    return typeof state?.currentSessionId === 'number' ? state.currentSessionId : 0;
  } catch {
    return 0;
  }
}

/**
 * Shows the OCR window on capture `sessionId` while it is recognised. The
 * window (hidden while the screen was captured) first pulls main's state, so
 * that its first frame shows this capture rather than the one before; a page
 * that is still loading pulls it itself when it starts.
 */
export async function showRecognizingCapture(sessionId: number, attempts = 40, intervalMs = 50): Promise<void> {
  try {
    await invoke('ensure_ocr_window');
    for (let i = 0; i < attempts; i += 1) {
      if (i % 10 === 0) await emitTo(ocrConstants.WINDOW_LABEL, ocrConstants.EVENT_HYDRATE, {}).catch(() => {});
      if ((await sessionShownInOcrWindow()) >= sessionId) break;
      await pause(intervalMs);
    }
    if (!isCurrentCapture(sessionId)) return;
    await invoke('show_ocr_window');
  } catch (error) {
    console.warn('[ocr] show OCR window while recognising failed:', error);
  }
}

export function createOcrCaptureHandoff(timings?: Timings): CaptureHandoff {
  return {
    async resolveServiceAndLang({ overrideServiceId, overrideLang, settingLang }) {
      await recognizeRegistry.whenInitialized();
      return resolveServiceAndLang({
        overrideServiceId,
        overrideLang,
        globalLang: settingLang || (storeGet<string>(OCR_SETTINGS.language) ?? 'auto'),
        getById: (id) => recognizeRegistry.getById(id),
        getDefault: (id) => recognizeRegistry.getDefault(id),
      });
    },
    beginCapture({ sessionId, ...args }) {
      void dispatchOcrBridgePayload({ action: 'beginCapture', sessionId, args });
    },
    async runRecognize(session: CaptureSession, { imagePath, serviceId, lang }) {
      const service = recognizeRegistry.getById(serviceId);
      if (!service) {
        // The registry changed between choosing and running: the capture still ends.
        const error = new Error(`OCR service not found: ${serviceId}`);
        if (session.mode === 'capture-only') session.rejectText?.(error);
        else void dispatchOcrBridgePayload({ action: 'setRecognizeError', sessionId: session.id, args: { error: { kind: 'recognize_failed', message: error.message }, elapsedMs: null, fromCache: false } });
        return;
      }
      await runRecognize(session, service, imagePath, lang, {
        recordSessionTiming: timings ? (id, kind, ms, detail) => timings.recordSessionTiming(id, kind, ms, detail) : undefined,
      });
    },
    async showEmptyState(session: CaptureSession, imagePath: string) {
      await showOcrWindowWithImage({
        sessionId: session.id,
        captureId: session.captureId,
        imagePath,
        width: session.cropWidth ?? 0,
        height: session.cropHeight ?? 0,
        serviceId: '',
        lang: session.overrideLang || (storeGet<string>(OCR_SETTINGS.language) ?? 'auto'),
        noService: true,
      });
    },
    showRecognizing: (session: CaptureSession) => showRecognizingCapture(session.id),
    setQrResult(sessionId, codes) {
      if (isCurrentCapture(sessionId)) void dispatchOcrBridgePayload({ action: 'setQrResult', sessionId, args: { codes } });
    },
  };
}

/** Joins the main window's capture flow to recognition: one session, one hand-off. */
export function joinCaptureFlow(flow: CaptureFlow, setHandoff: (handoff: CaptureHandoff | null) => void): void {
  setCaptureSessionSource(() => flow.currentSession);
  setHandoff(createOcrCaptureHandoff(flow));
}
