// Values the screenshot pages and the capture flow share with the host.
export const MIN_SELECTION_PIXELS = 4;
export const OVERLAY_PARK_X = -20000;
export const OVERLAY_PARK_Y = -20000;
export const EVENT_OVERLAY_RELOAD = 'ocr:overlay:reload';
export const EVENT_OVERLAY_ACTIVE = 'ocr:overlay:active';
export const EVENT_OVERLAY_SELECTION = 'ocr:overlay:selection';
export const EVENT_OVERLAY_DISMISS = 'ocr:overlay:dismiss';
export const EVENT_CAPTURE_DONE = 'ocr:capture:done';
export const EVENT_CAPTURE_CANCEL = 'ocr:capture:cancel';

export interface CaptureDonePayload {
  sessionId: number;
  croppedPath: string;
  cropWidth: number;
  cropHeight: number;
}

export interface CaptureCancelPayload {
  sessionId: number;
  error?: string;
}

export interface ScreenshotOverlayStart {
  requestedProvider: string;
  effectiveProvider: string;
  actualProvider: string;
  fallbackReason: string | null;
}
