// Shapes the OCR store, the flows and the registry share.
export interface OcrBBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface OcrRegion {
  text: string;
  bbox: OcrBBox;
  confidence?: number;
}

export interface QrCodeResult {
  content: string;
  bbox: OcrBBox;
}

export type OcrErrorInfo =
  | { kind: 'conditions_failed' }
  | { kind: 'file_read_failed'; message?: string }
  | { kind: 'lang_pack_missing'; lang: string }
  | { kind: 'recognize_failed'; message: string }
  | { kind: 'recognize_timeout'; timeoutMs: number }
  | { kind: 'extension_error'; message: string; diagnostics?: unknown };

export interface OcrRecognizeOutcome {
  text: string;
  regions?: OcrRegion[];
}
