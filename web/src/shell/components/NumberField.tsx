// The number field of the settings pages. What the user types stays as typed
// until the field is left or Enter is pressed (a save while typing would race
// the store's echo and scramble the digits); then the text is checked once:
// not a number → refused with a message, the text kept for correction;
// outside the bounds → clamped to the nearest bound, saved, and said so;
// emptied → the field's clear rule (by default the old value stays).
import { useId, useState, type CSSProperties, type KeyboardEvent } from 'react';

import { useAppTranslation } from '../i18n';

export type NumberEntry = { kind: 'empty' } | { kind: 'invalid' } | { kind: 'value'; value: number; clamped: boolean };

const NUMBER_TEXT = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

/** Reads a typed number against its bounds; integers are rounded. */
export function readNumberEntry(text: string, bounds: { min: number; max: number; integer?: boolean }): NumberEntry {
  const trimmed = text.trim().replace(/[\s,_]/g, '');
  if (trimmed === '') return { kind: 'empty' };
  if (!NUMBER_TEXT.test(trimmed)) return { kind: 'invalid' };
  const parsed = Number(trimmed);
  if (Number.isNaN(parsed)) return { kind: 'invalid' };
  const rounded = bounds.integer === false ? parsed : Math.round(parsed);
  const value = Math.min(bounds.max, Math.max(bounds.min, rounded));
  // -0 reads as 0.
  return { kind: 'value', value: value === 0 ? 0 : value, clamped: value !== rounded };
}

export interface NumberFieldProps {
  value: number | null | undefined;
  min: number;
  max: number;
  /** Whole numbers only (default). */
  integer?: boolean;
  onCommit: (value: number) => void;
  /** An emptied field: by default nothing is written and the stored value shows again. */
  onClear?: () => void;
  label: string;
  disabled?: boolean;
  className?: string;
  style?: CSSProperties;
  'data-testid'?: string;
}

export function NumberField({ value, min, max, integer = true, onCommit, onClear, label, disabled, className, style, ...rest }: NumberFieldProps) {
  const { t } = useAppTranslation();
  const [draft, setDraft] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const messageId = useId();
  const format = (n: number) => n.toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: 20 });

  const commit = () => {
    if (draft === null) return;
    const entry = readNumberEntry(draft, { min, max, integer });
    if (entry.kind === 'invalid') {
      setMessage(t('common.validation.invalidNumber'));
      return;
    }
    setDraft(null);
    if (entry.kind === 'empty') {
      setMessage(null);
      onClear?.();
      return;
    }
    setMessage(entry.clamped ? t('common.validation.clamped', { value: format(entry.value), min: format(min), max: format(max) }) : null);
    if (entry.value !== value) onCommit(entry.value);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') commit();
    if (event.key === 'Escape' && draft !== null) {
      setDraft(null);
      setMessage(null);
    }
  };

  return (
    <span className="vl-number-field">
      <input
        type="text"
        inputMode={integer && min >= 0 ? 'numeric' : 'decimal'}
        className={className ?? 'vl-input'}
        aria-label={label}
        aria-invalid={message !== null && draft !== null ? true : undefined}
        aria-describedby={message ? messageId : undefined}
        disabled={disabled}
        value={draft ?? (value === null || value === undefined ? '' : format(value))}
        onChange={(event) => {
          setDraft(event.target.value);
          setMessage(null);
        }}
        onBlur={commit}
        onKeyDown={onKeyDown}
        style={{ width: '6rem', ...style }}
        data-testid={rest['data-testid']}
      />
      {message && (
        <span id={messageId} role="alert" className="vl-number-field__message">
          {message}
        </span>
      )}
    </span>
  );
}
