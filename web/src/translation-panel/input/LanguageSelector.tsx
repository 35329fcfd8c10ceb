// A language chooser: a trigger with the current label and a searchable
// popover of the language sections.
import { Check, ChevronDown } from 'lucide-react';
import { useEffect, useId, useLayoutEffect, useRef, useState, type CSSProperties, type ReactElement } from 'react';
import { createPortal } from 'react-dom';
import { useAppTranslation } from '../../shell/i18n';
import { searchSections, type LanguageSection } from './language-sections';
import './language-selector.css';

const POPOVER_WIDTH = 200;
const POPOVER_MAX_HEIGHT = 300;
const VIEWPORT_MARGIN = 8;

/** Where a floating list goes: below its trigger (above when there is more room there), inside the viewport. */
export function floatingListPlace(trigger: { left: number; right: number; top: number; bottom: number }, viewport: { width: number; height: number }): CSSProperties {
  const left = Math.max(VIEWPORT_MARGIN, Math.min(trigger.right - POPOVER_WIDTH, viewport.width - POPOVER_WIDTH - VIEWPORT_MARGIN));
  const below = viewport.height - trigger.bottom - VIEWPORT_MARGIN;
  const above = trigger.top - VIEWPORT_MARGIN;
  if (below >= Math.min(POPOVER_MAX_HEIGHT, above)) {
    return { position: 'fixed', left, top: trigger.bottom + 2, maxHeight: Math.max(120, Math.min(POPOVER_MAX_HEIGHT, below)) };
  }
  return { position: 'fixed', left, bottom: viewport.height - trigger.top + 2, maxHeight: Math.max(120, Math.min(POPOVER_MAX_HEIGHT, above)) };
}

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
  /**
   * The list floats above the page (in the document body) instead of inside
   * the trigger's box: for pages whose cards clip what overflows them.
   */
  floating?: boolean;
}

export function LanguageSelector({ label, ariaLabel, value, sections, detecting, detected, disabled, flash, onChange, onOpenChange, floating }: LanguageSelectorProps) {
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
  const root = useRef<HTMLDivElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<CSSProperties | null>(null);
  useLayoutEffect(() => {
    if (!open || !floating) return;
    const follow = () => {
      const trigger = root.current?.getBoundingClientRect();
      if (trigger) setPlace(floatingListPlace(trigger, { width: window.innerWidth, height: window.innerHeight }));
    };
    follow();
    window.addEventListener('resize', follow);
    window.addEventListener('scroll', follow, true);
    return () => {
      window.removeEventListener('resize', follow);
      window.removeEventListener('scroll', follow, true);
    };
  }, [open, floating]);
  useEffect(() => {
    if (!open || !floating) return;
    // A floating list is outside the trigger's box: a press elsewhere or Escape closes it.
    const press = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (root.current?.contains(target) || popover.current?.contains(target))) return;
      setOpenState(false);
    };
    const key = (event: KeyboardEvent) => event.key === 'Escape' && setOpenState(false);
    document.addEventListener('pointerdown', press, true);
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('pointerdown', press, true);
      document.removeEventListener('keydown', key);
    };
  }, [open, floating]);
  const shown = searchSections(sections, query);
  const wrapList = (list: ReactElement) => (floating ? createPortal(<div className="vl-language-selector vl-language-selector--floating">{list}</div>, document.body) : list);
  const empty = shown.every((s) => s.options.length === 0);
  return (
    <div ref={root} className="vl-language-selector" style={{ position: 'relative' }} data-flash={flash || undefined}>
      <button type="button" className="vl-ghost-button" aria-label={ariaLabel} aria-haspopup="listbox" aria-expanded={open} disabled={disabled} onClick={() => setOpenState(!open)}>
        {detecting ? <span className="vl-spinner" aria-hidden /> : null}
        {!detecting && detected ? <span className="vl-dot" aria-hidden /> : null}
        <span>{label}</span>
        <ChevronDown size={12} aria-hidden />
      </button>
      {open ? (
        wrapList(
        <div
          ref={popover}
          className="vl-popover vl-language-selector__list"
          style={floating ? { ...(place ?? { position: 'fixed', visibility: 'hidden' }), width: POPOVER_WIDTH, zIndex: 1000 } : { position: 'absolute', right: 0, width: POPOVER_WIDTH, maxHeight: POPOVER_MAX_HEIGHT, zIndex: 20 }}
        >
          <input ref={search} className="vl-input" placeholder={t('translation.searchLanguage')} value={query} onChange={(e) => setQuery(e.target.value)} />
          <div id={listId} role="listbox" aria-label={ariaLabel} style={{ maxHeight: floating ? 'calc(100% - 36px)' : 250, overflowY: 'auto' }}>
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
        </div>,
        )
      ) : null}
    </div>
  );
}
