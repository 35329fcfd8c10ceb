// The OCR side of a finished screenshot capture: the capture flow owns the
// session and asks here for the service, the OCR window's first state, the
// recognition and the QR codes.
import type { CaptureFlow, CaptureHandoff, CaptureSession } from '../../screenshot/capture-flow';
import { storeGet } from '../../shell/store/settings-store';
import { OCR_SETTINGS } from '../constants';
import { recognizeRegistry, resolveServiceAndLang } from '../registry';
import { dispatchOcrBridgePayload } from '../store/bridge';
import { setCaptureSessionSource } from './captureSession';
import { isCurrentCapture, runRecognize, showOcrWindowWithImage } from './recognition';

type Timings = Pick<CaptureFlow, 'recordSessionTiming'>;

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
