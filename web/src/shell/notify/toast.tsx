// In-window toasts: the toast library's function, with error and warning
// toasts that carry a copy button when there is more to copy than the message.
import type { ReactNode } from 'react';
import { toast as libraryToast, type ExternalToast } from 'sonner';
import { buildErrorCopyPayload } from './copy-payload';
import { ErrorCopyButton } from './ErrorCopyButton';

export interface DiagnosticOptions {
  code?: unknown;
  copyText?: string;
  details?: unknown;
  providerMessage?: unknown;
  raw?: unknown;
  stack?: unknown;
}

export type ErrorToastOptions = DiagnosticOptions & ExternalToast & { dedupeKey?: string; level?: string };

const DIAGNOSTIC_KEYS = ['code', 'copyText', 'details', 'providerMessage', 'raw', 'stack'] as const;

function splitOptions(options: ErrorToastOptions = {}): { diagnostic: DiagnosticOptions; library: ExternalToast } {
  const diagnostic: Record<string, unknown> = {};
  const library: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(options)) {
    if (key === 'dedupeKey' || key === 'level') continue;
    if ((DIAGNOSTIC_KEYS as readonly string[]).includes(key)) diagnostic[key] = value;
    else if (value !== undefined) library[key] = value;
  }
  return { diagnostic: diagnostic as DiagnosticOptions, library: library as ExternalToast };
}

function InlineNotice({ message, level, copyText }: { message: string; level: 'error' | 'warning'; copyText?: string }) {
  return (
    <span className={`vl-toast-notice vl-toast-notice--${level}`}>
      <span className="vl-toast-notice__message">{message}</span>
      {copyText && <ErrorCopyButton copyText={copyText} />}
    </span>
  );
}

function toastContent(message: ReactNode, level: 'error' | 'warning', diagnostic: DiagnosticOptions): ReactNode {
  if (typeof message !== 'string' && typeof message !== 'number') return message;
  const payload = buildErrorCopyPayload({ ...diagnostic, message: String(message) });
  return <InlineNotice message={String(message)} level={level} copyText={payload.hasDiagnostics ? payload.copyText : undefined} />;
}

export function showErrorToast(message: ReactNode, options?: ErrorToastOptions) {
  const { diagnostic, library } = splitOptions(options);
  return libraryToast.error(toastContent(message, 'error', diagnostic), library);
}

export function showWarningToast(message: ReactNode, options?: ErrorToastOptions) {
  const { diagnostic, library } = splitOptions(options);
  return libraryToast.warning(toastContent(message, 'warning', diagnostic), library);
}

type ToastFunction = typeof libraryToast & {
  error: typeof showErrorToast;
  warning: typeof showWarningToast;
};

export const toast: ToastFunction = Object.assign(
  (...args: Parameters<typeof libraryToast>) => libraryToast(...args),
  libraryToast,
  { error: showErrorToast, warning: showWarningToast },
);
