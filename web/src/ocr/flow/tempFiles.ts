// Temporary clipboard images of the OCR store: the only capture files the web
// UI deletes (screenshots and history copies stay).
import { invoke } from '../../host';
import type { OcrCaptureItem, OcrDebugState } from '../store/ocrStore';

const CLIPBOARD = 'clipboard-image';
const unique = (paths: Array<string | null | undefined>) => [...new Set(paths.filter((p): p is string => !!p))];

export function collectClipboardTempPaths(s: OcrDebugState): string[] {
  return unique([
    ...s.captures.filter((c) => c.sourceKind === CLIPBOARD).map((c) => c.imagePath),
    s.currentSourceKind === CLIPBOARD ? s.imagePath : null,
  ]);
}

export function collectOtherClipboardTempPaths(s: OcrDebugState): string[] {
  return unique(s.captures.filter((c) => c.sourceKind === CLIPBOARD && c.sessionId !== s.currentSessionId).map((c) => c.imagePath));
}

export function clipboardTempPathsOfCapture(capture: OcrCaptureItem): string[] {
  return capture.sourceKind === CLIPBOARD ? [capture.imagePath] : [];
}

export function currentClipboardTempPath(s: OcrDebugState): string | null {
  return s.imagePath && s.currentSourceKind === CLIPBOARD ? s.imagePath : null;
}

/** Deletes the files at once; failures are logged together and never thrown. */
export async function deleteTempFiles(paths: Array<string | null | undefined>): Promise<void> {
  const list = unique(paths);
  if (list.length === 0) return;
  const results = await Promise.allSettled(list.map((path) => invoke('delete_temp_file', { path })));
  const failures = results.filter((r): r is PromiseRejectedResult => r.status === 'rejected').map((r) => r.reason);
  if (failures.length > 0) console.warn('[ocr] temp file cleanup failed:', failures);
}
