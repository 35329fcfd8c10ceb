// A language chooser: a trigger with the current label and a searchable
// popover of the language sections.
import { Check, ChevronDown } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import { useAppTranslation } from '../../shell/i18n';
import { searchSections, type LanguageSection } from './language-sections';

const SECTION_TITLES: Record<string, string | null> = {
  auto: null,
  search: null,
  recent: 'translation.recentLangs',
  common: 'translation.commonLangs',
  other: 'translation.otherLangs',
};

export interface LanguageSelectorProps {
  label: string;
  ariaLabel: string;
  value: string | null;
  sections: LanguageSection[];
  detecting?: boolean;
  detected?: boolean;
  disabled?: boolean;
  flash?: boolean;
  onChange: (value: string) => void;
  onOpenChange?: (open: boolean) => void;
}

export function LanguageSelector({ label, ariaLabel, value, sections, detecting, detected, disabled, flash, onChange, onOpenChange }: LanguageSelectorProps) {
  const { t } = useAppTranslation();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const search = useRef<HTMLInputElement>(null);
  const listId = useId();
  const setOpenState = (next: boolean) => {
    setOpen(next);
    if (!next) setQuery('');
    onOpenChange?.(next);
  };
  useEffect(() => {
    if (open) search.current?.focus();
  }, [open]);
  const shown = searchSections(sections, query);
  const empty = shown.every((s) => s.options.length === 0);
  return (
    <div className="vl-language-selector" style={{ position: 'relative' }} data-flash={flash || undefined}>
      <button type="button" className="vl-ghost-button" aria-label={ariaLabel} aria-haspopup="listbox" aria-expanded={open} disabled={disabled} onClick={() => setOpenState(!open)}>
        {detecting ? <span className="vl-spinner" aria-hidden /> : null}
        {!detecting && detected ? <span className="vl-dot" aria-hidden /> : null}
        <span>{label}</span>
        <ChevronDown size={12} aria-hidden />
      </button>
      {open ? (
        <div className="vl-popover" style={{ position: 'absolute', right: 0, width: 200, maxHeight: 300, zIndex: 20 }}>
          <input ref={search} className="vl-input" placeholder={t('translation.searchLanguage')} value={query} onChange={(e) => setQuery(e.target.value)} />
          <div id={listId} role="listbox" aria-label={ariaLabel} style={{ maxHeight: 250, overflowY: 'auto' }}>
            {empty ? <div className="vl-muted">{t('common.empty.noResults')}</div> : null}
            {shown.map((section, index) =>
              section.options.length === 0 ? null : (
                <div key={section.id} role="group" style={index > 0 ? { borderTop: '1px solid var(--border-color)' } : undefined}>
                  {SECTION_TITLES[section.id] ? <div className="vl-section-heading">{t(SECTION_TITLES[section.id]!)}</div> : null}
                  {section.options.map((option) => (
                    <div
                      key={`${section.id}:${option.value}`}
                      role="option"
                      aria-selected={option.value === (value ?? 'auto')}
                      tabIndex={0}
                      onClick={() => {
                        setOpenState(false);
                        onChange(option.value);
                      }}
                      onKeyDown={(event) => {
                        if (event.key === 'Enter') {
                          setOpenState(false);
                          onChange(option.value);
                        }
                      }}
                    >
                      {option.value === (value ?? 'auto') ? <Check size={12} aria-hidden /> : null}
                      <span>{option.label}</span>
                      {option.subLabel ? <small className="vl-muted"> {option.subLabel}</small> : null}
                    </div>
                  ))}
                </div>
              ),
            )}
          </div>
        </div>
      ) : null}
    </div>
  );
}
