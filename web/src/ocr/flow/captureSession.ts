// The capture session the recognition of a screenshot belongs to. The
// screenshot capture flow owns the session (it starts, supersedes and ends
// it); recognition only reads it to match late results.
export interface OcrCaptureSession {
  id: number;
  mode: 'ocr' | 'capture-only';
  startedAt: number;
  captureId: string;
  cropWidth?: number;
  cropHeight?: number;
  suppressAutoCopy?: boolean;
  overrideServiceId?: string | null;
  overrideLang?: string | null;
  resolveCapture?(result: { kind: 'success'; text: string } | { kind: 'cancelled' }): void;
  rejectText?(error: Error): void;
}

let current: () => OcrCaptureSession | null = () => null;

/** The capture flow tells recognition where its current session is. */
export function setCaptureSessionSource(source: () => OcrCaptureSession | null): void {
  current = source;
}

export function currentCaptureSession(): OcrCaptureSession | null {
  return current();
}
