// An error message with its copy button and, when asked, the diagnostics.
import type { ReactNode } from 'react';
import { cn } from '../components/cn';
import { buildErrorCopyPayload, type ErrorCopyInput } from './copy-payload';
import { ErrorCopyButton } from './ErrorCopyButton';

export interface ErrorDiagnosticsNoticeProps extends Omit<ErrorCopyInput, 'message'> {
  message: string;
  copyMode?: 'always' | 'diagnostics-only';
  diagnosticsMode?: 'visible' | 'copy-only';
  presentation?: 'boxed' | 'plain';
  layout?: 'block' | 'inline';
  level?: 'error' | 'warning';
  copyLabel?: string;
  copiedLabel?: string;
  onCopyError?: (error: unknown) => void;
  action?: ReactNode;
}

function isScalar(value: unknown): boolean {
  return ['string', 'number', 'boolean'].includes(typeof value);
}

/** Only the plain (text, number, boolean) options are shown; all of them are copied. */
function shownDiagnostics(props: ErrorDiagnosticsNoticeProps): string | null {
  const scalarOnly = (value: unknown) => (isScalar(value) ? value : undefined);
  return buildErrorCopyPayload({
    message: props.message,
    code: scalarOnly(props.code),
    details: scalarOnly(props.details),
    providerMessage: scalarOnly(props.providerMessage),
    raw: scalarOnly(props.raw),
    copyText: props.copyText,
  }).diagnosticsText;
}

export function ErrorDiagnosticsNotice(props: ErrorDiagnosticsNoticeProps) {
  const {
    message,
    copyMode = 'diagnostics-only',
    diagnosticsMode = 'copy-only',
    presentation = 'boxed',
    layout = 'block',
    level = 'error',
  } = props;
  const payload = buildErrorCopyPayload(props);
  const showCopy = copyMode === 'always' || payload.hasDiagnostics;
  const diagnostics = diagnosticsMode === 'visible' ? shownDiagnostics(props) : null;
  return (
    <div className={cn('vl-error-notice', `vl-error-notice--${layout}`, `vl-error-notice--${level}`)}>
      <div className="vl-error-notice__row">
        <span className="vl-error-notice__message">{message}</span>
        {showCopy && (
          <ErrorCopyButton copyText={payload.copyText} label={props.copyLabel} copiedLabel={props.copiedLabel} onCopyError={props.onCopyError} />
        )}
        {props.action}
      </div>
      {diagnostics && (
        <pre className={cn('vl-error-notice__diagnostics', `vl-error-notice__diagnostics--${presentation}`)}>{diagnostics}</pre>
      )}
    </div>
  );
}
