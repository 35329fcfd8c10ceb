// The error notice of the mini panel: shown only while the panel (and, when
// asked, the same show and run) is still on screen, with the error's
// diagnostics to copy.
import { buildErrorCopyPayload } from '../../shell/notify/copy-payload';
import { miniStore, type MiniNotice } from './mini-store';

export interface MiniErrorNotice {
  title: string;
  description?: string;
  severity?: string;
  dismissLabel?: string;
  error?: unknown;
  /** The show and run the notice belongs to; a later one drops it. */
  showKey?: number;
  correlationId?: string | null;
}

/** The text to copy for an error (redacted): null when it carries nothing beyond its message. */
export function noticeDiagnostics(error: unknown): string | null {
  if (!error || typeof error !== 'object') return null;
  const record = error as Record<string, unknown>;
  const payload = buildErrorCopyPayload({
    message: typeof record.message === 'string' ? record.message : '',
    copyText: typeof record.copyText === 'string' ? record.copyText : null,
    details: record.details ?? record.stack,
    code: record.code,
    providerMessage: record.providerMessage,
    raw: record.raw,
  });
  return payload.hasDiagnostics ? payload.copyText : null;
}

/** Shows the notice; false when the panel, the show or the run it belongs to is gone. */
export function showMiniErrorNotice(notice: MiniErrorNotice): boolean {
  const state = miniStore.getState();
  if (!state.visible) return false;
  if (notice.showKey !== undefined && notice.showKey !== state.showKey) return false;
  if (notice.correlationId !== undefined && notice.correlationId !== state.correlationId) return false;
  const severity = notice.severity ?? 'error';
  const diagnostics = noticeDiagnostics(notice.error);
  const shown: MiniNotice = {
    id: `mini-notice:${severity}:${notice.title}`,
    severity,
    title: notice.title,
    placement: 'compact',
    lifecycle: 'persistent',
    ...(notice.description ? { description: notice.description } : {}),
    ...(notice.dismissLabel ? { dismissLabel: notice.dismissLabel } : {}),
    ...(diagnostics ? { diagnosticCopy: diagnostics } : {}),
  };
  miniStore.setState({ productNotice: shown });
  return true;
}
