// What the OCR window says about a recognition: the status and elapsed
// labels, the delayed "Recognizing..." flag, and an error in words.
import { useEffect, useState } from 'react';
import { buildErrorCopy, readRuntimeDiagnostics, type ErrorCopy } from '../../shell/notify/runtime-diagnostics';
import type { OcrStatus } from '../store/ocrStore';
import type { OcrErrorInfo } from '../types';

type T = (key: string, options?: Record<string, unknown>) => string;

/** A status shorter than this never shows as recognizing, so fast results do not flicker. */
export const RECOGNIZING_DELAY_MS = 150;

/** True once the status has stayed "recognizing" for the delay; any other status clears it at once. */
export function useRecognizingFlag(status: OcrStatus, sessionId: number): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    setShown(false);
    if (status !== 'recognizing') return;
    const timer = setTimeout(() => setShown(true), RECOGNIZING_DELAY_MS);
    return () => clearTimeout(timer);
  }, [status, sessionId]);
  return shown;
}

export function statusLabel(recognizing: boolean, status: OcrStatus, text: string | null, t: T): string {
  if (recognizing) return t('ocr.recognizing');
  if (status === 'done') return t('ocr.charCount', { count: text?.length ?? 0 });
  if (status === 'error') return '—';
  return '';
}

export const elapsedLabel = (ms: number): string => (ms >= 1000 ? `${(ms / 1000).toFixed(1)}s` : `${Math.round(ms)}ms`);

/** The elapsed label, only for a fresh (not cached) finished result that has a time. */
export function elapsedLabelOf(status: OcrStatus, fromCache: boolean, elapsedMs: number | null): string | null {
  if (status !== 'done' || fromCache || elapsedMs === null || elapsedMs === undefined) return null;
  return elapsedLabel(elapsedMs);
}

const HTTP_STATUS_LINE = /^(HTTP\s+\d{3})(?::\s+(.+))$/i;

/** An HTTP failure reads "HTTP 503" with the rest of its text as details. */
export function splitErrorMessage(message: string): { primary: string; details: string | null } {
  const lines = message.split('\n').map((line) => line.trim()).filter((line) => line !== '');
  const match = lines.length > 0 ? HTTP_STATUS_LINE.exec(lines[0]) : null;
  if (!match) return { primary: message, details: null };
  return { primary: match[1], details: [match[2], ...lines.slice(1)].join('\n') };
}

function rawMessage(error: OcrErrorInfo): string | undefined {
  return 'message' in error ? error.message : undefined;
}

export function errorMessageText(error: OcrErrorInfo, primary: string | undefined, t: T): string {
  switch (error.kind) {
    case 'lang_pack_missing':
      return t('ocr.error.langPackMissing', { lang: error.lang });
    case 'file_read_failed':
      return t('ocr.error.fileReadFailed');
    case 'conditions_failed':
      return t('ocr.error.conditionsFailed');
    case 'recognize_timeout':
      return t('ocr.error.recognizeTimeout', { seconds: Math.ceil(error.timeoutMs / 1000) });
    default:
      return t('ocr.error.recognizeFailed', { message: primary ?? '' });
  }
}

/** The error as the result column shows it: message, details and the text its copy button copies. */
export function describeOcrError(error: OcrErrorInfo, t: T): ErrorCopy & { message: string } {
  const raw = rawMessage(error);
  // An unreadable file's reason is the detail under "Failed to read image".
  const split =
    error.kind === 'file_read_failed' ? { primary: undefined, details: raw ?? null } : raw ? splitErrorMessage(raw) : { primary: undefined, details: null };
  const message = errorMessageText(error, split.primary, t);
  const diagnostics = readRuntimeDiagnostics(error);
  const copy = buildErrorCopy({ message, detailsText: split.details, diagnostics, omit: [message, raw, split.details, split.primary] });
  return { ...copy, message };
}
