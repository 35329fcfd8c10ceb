// The one error shape the OCR store and window show.
import { errorDiagnostics, isExtensionError } from '../../extension-host/errors';
import type { OcrErrorInfo } from '../types';

const KINDS = ['conditions_failed', 'file_read_failed', 'extension_error', 'lang_pack_missing', 'recognize_failed', 'recognize_timeout'];

const str = (v: unknown, fallback: string) => (typeof v === 'string' && v !== '' ? v : fallback);

function messageOf(error: unknown): string {
  if (error instanceof Error) return str(error.message, 'OCR extension error');
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object') return str((error as { message?: unknown }).message, 'OCR extension error');
  return 'OCR extension error';
}

/** The recognition error a thrown value stands for. */
export function normalizeOcrError(error: unknown): OcrErrorInfo {
  const o = error && typeof error === 'object' ? (error as Record<string, unknown>) : null;
  const kind = o && typeof o.kind === 'string' && KINDS.includes(o.kind) ? o.kind : null;
  switch (kind) {
    case 'conditions_failed':
      return { kind };
    case 'file_read_failed': {
      // The host says why it could not read the file (too large, not a regular file, ...); a
      // rethrown host rejection keeps it in its details, its own message being the kind.
      const details = o!.details && typeof o!.details === 'object' ? (o!.details as Record<string, unknown>) : o!;
      return typeof details.message === 'string' && details.message !== '' && details.message !== kind ? { kind, message: details.message } : { kind };
    }
    case 'lang_pack_missing':
      return { kind, lang: str(o!.lang, 'unknown') };
    case 'recognize_failed':
      return { kind, message: str(o!.message, 'OCR recognize failed') };
    case 'recognize_timeout':
      return { kind, timeoutMs: typeof o!.timeoutMs === 'number' ? o!.timeoutMs : 30000 };
    case 'extension_error':
      return o!.diagnostics !== undefined
        ? { kind, message: str(o!.message, 'OCR extension error'), diagnostics: o!.diagnostics }
        : { kind, message: str(o!.message, 'OCR extension error') };
  }
  return {
    kind: 'extension_error',
    message: messageOf(error),
    diagnostics: isExtensionError(error) ? errorDiagnostics(error, 'ocr-extension', 'recognize') : errorDiagnostics(error, 'ocr-recognize', 'recognize'),
  };
}

/** The error a recognition that ran out of time ends with. */
export class OcrTimeoutError extends Error {
  readonly kind = 'recognize_timeout';
  constructor(readonly timeoutMs: number) {
    super(`OCR recognition timed out after ${timeoutMs}ms`);
    this.name = 'OcrTimeoutError';
  }
}
