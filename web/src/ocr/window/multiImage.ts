// Multi-image mode from the OCR window: switching it, and the filmstrip's
// deletions and merge. Only clipboard images are temporary copies; their
// files go with their captures.
import { storeSet } from '../../shell/store/settings-store';
import { toast } from '../../shell/notify/toast';
import { OCR_SETTINGS } from '../constants';
import { clipboardTempPathsOfCapture, collectOtherClipboardTempPaths, deleteTempFiles } from '../flow/tempFiles';
import { useOcrStore, type OcrCaptureItem } from '../store/ocrStore';

type T = (key: string, options?: Record<string, unknown>) => string;

export async function enterMultiImageMode(): Promise<void> {
  useOcrStore.getState().setAppendModeEnabled(true);
  await storeSet(OCR_SETTINGS.appendMode, true);
}

export async function leaveMultiImageMode(): Promise<void> {
  await deleteTempFiles(collectOtherClipboardTempPaths(useOcrStore.getState()));
  useOcrStore.getState().setAppendModeEnabled(false);
  await storeSet(OCR_SETTINGS.appendMode, false);
}

/** Leaving clears a list that holds other sessions' captures: the user is asked first. */
export function leavingNeedsConfirmation(): boolean {
  const s = useOcrStore.getState();
  return s.captures.some((c) => c.sessionId !== s.currentSessionId);
}

export async function deleteCapture(capture: OcrCaptureItem): Promise<void> {
  await deleteTempFiles(clipboardTempPathsOfCapture(capture));
  useOcrStore.getState().filmstripDeleteCapture(capture.sessionId);
}

export async function deleteCaptures(captures: OcrCaptureItem[]): Promise<void> {
  await deleteTempFiles(captures.flatMap(clipboardTempPathsOfCapture));
  useOcrStore.getState().filmstripBatchDeleteCaptures(captures.map((c) => c.sessionId));
}

/** Merges the finished texts into the current text and says from how many images. */
export function mergeCaptureTexts(t: T): void {
  const merged = useOcrStore.getState().mergeCaptureListText();
  if (!merged) return;
  const count = useOcrStore.getState().captures.filter((c) => c.status === 'done' && c.text).length;
  toast.success(t('ocr.mergeCaptureListSuccess', { count }));
}
