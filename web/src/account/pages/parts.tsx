// Small pieces of the account page: the avatar, a modal dialog and the
// six-box verification code field.
import { useState, type ReactNode } from 'react';
import { DELETION_CODE_LENGTH } from './page-model';

export function Avatar({ url, fallback }: { url: string | null; fallback: string }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (url && failed !== url) {
    return <img className="vl-account-avatar" src={url} alt="" referrerPolicy="no-referrer" onError={() => setFailed(url)} />;
  }
  return (
    <span className="vl-account-avatar vl-account-avatar--fallback" aria-hidden>
      {fallback}
    </span>
  );
}

export function Dialog({ title, description, tone, children }: { title: ReactNode; description?: ReactNode; tone?: 'danger'; children: ReactNode }) {
  return (
    <div className="vl-dialog-overlay" data-no-drag>
      <div role="dialog" aria-modal="true" aria-label={typeof title === 'string' ? title : undefined} className="vl-dialog" data-tone={tone}>
        <h2 className="vl-dialog__title">{title}</h2>
        {description && <p className="vl-dialog__description">{description}</p>}
        {children}
      </div>
    </div>
  );
}

/** A six-box code field: one input that keeps digits only, shown as six boxes. */
export function CodeInput({ label, value, onChange }: { label: string; value: string; onChange: (text: string) => void }) {
  return (
    <div role="group" aria-label={label} className="vl-account-code">
      <input
        className="vl-account-code__input"
        aria-label={label}
        inputMode="numeric"
        autoComplete="one-time-code"
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      <div className="vl-account-code__boxes" aria-hidden>
        {Array.from({ length: DELETION_CODE_LENGTH }, (_, i) => (
          <span key={i} className="vl-account-code__box" data-filled={i < value.length || undefined}>
            {value[i] ?? ''}
          </span>
        ))}
      </div>
    </div>
  );
}
