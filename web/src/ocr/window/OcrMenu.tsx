// A small drop-down menu of the OCR window: a trigger button and a list that
// closes on a choice, on a press outside or on Escape.
import { useEffect, useRef, useState, type ReactNode } from 'react';

export interface OcrMenuProps {
  label: string;
  trigger: ReactNode;
  disabled?: boolean;
  align?: 'left' | 'right';
  /** Where the list opens: below the trigger (toolbar) or above it (action bar). */
  side?: 'below' | 'above';
  className?: string;
  children: (close: () => void) => ReactNode;
}

export function OcrMenu({ label, trigger, disabled, align = 'left', side = 'below', className, children }: OcrMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      // The menu takes this Escape; the window stays open.
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
    };
    window.addEventListener('pointerdown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open]);
  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  return (
    <span ref={root} className={`ocr-menu ${className ?? ''}`} data-no-drag>
      <button type="button" className="ocr-tool-button" aria-label={label} title={label} aria-haspopup="menu" aria-expanded={open} disabled={disabled} onClick={() => setOpen((o) => !o)}>
        {trigger}
      </button>
      {open && (
        <div role="menu" aria-label={label} className={`ocr-menu__list vl-menu ocr-menu__list--${align} ocr-menu__list--${side}`}>
          {children(() => setOpen(false))}
        </div>
      )}
    </span>
  );
}

export function OcrMenuItem({ onSelect, disabled, children }: { onSelect: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button type="button" role="menuitem" disabled={disabled} onClick={onSelect}>
      {children}
    </button>
  );
}

/** A switch row of a menu: label, hint and its on/off state. */
export function OcrMenuSwitch({ label, hint, checked, onChange }: { label: string; hint?: string; checked: boolean; onChange: (checked: boolean) => void }) {
  return (
    <button type="button" role="menuitemcheckbox" aria-checked={checked} className="ocr-menu__switch" title={hint} onClick={() => onChange(!checked)}>
      <span className="ocr-menu__switch-text">
        <span>{label}</span>
        {hint && <small>{hint}</small>}
      </span>
      <span className="vl-switch" data-state={checked ? 'checked' : 'unchecked'} aria-hidden>
        <span className="vl-switch__thumb" />
      </span>
    </button>
  );
}
