// The sentence's words as small tokens under the input: selecting tokens
// looks them up with the sentence as context.
import { ChevronDown, CircleHelp, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useAppTranslation } from '../../shell/i18n';
import { storeGet, storeSet } from '../../shell/store';
import { clickToken, normalForm, tokenize, type Modifiers, type SelectionOutcome } from './word-tokens';

export interface WordTokenStripProps {
  text: string;
  activeWords: string[];
  onLookup: (words: string[]) => void;
  onDismiss: () => void;
}

export function WordTokenStrip({ text, activeWords, onLookup, onDismiss }: WordTokenStripProps) {
  const { t } = useAppTranslation();
  const tokens = useMemo(() => tokenize(text), [text]);
  const [unfolded, setUnfolded] = useState(() => storeGet<boolean>('translation.wordMode') === true);
  const anchor = useRef(-1);
  const refs = useRef<Array<HTMLButtonElement | null>>([]);
  useEffect(() => {
    anchor.current = -1;
  }, [text]);

  const apply = (outcome: SelectionOutcome) => (outcome.kind === 'dismiss' ? onDismiss() : onLookup(outcome.words));
  const click = (index: number, modifiers: Modifiers) => {
    const result = clickToken(tokens, activeWords, index, anchor.current, modifiers);
    anchor.current = result.anchor;
    apply(result.outcome);
  };
  const modifiersOf = (event: MouseEvent | KeyboardEvent): Modifiers => ({ ctrl: event.ctrlKey || event.metaKey, shift: event.shiftKey });
  const key = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
      event.preventDefault();
      const next = index + (event.key === 'ArrowLeft' ? -1 : 1);
      if (next < 0 || next >= tokens.length) return;
      refs.current[next]?.focus();
      if (event.shiftKey && !activeWords.some((w) => normalForm(w) === normalForm(tokens[next]))) onLookup([...activeWords, tokens[next]]);
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      click(index, modifiersOf(event));
    }
  };
  const toggle = () => {
    const next = !unfolded;
    setUnfolded(next);
    void storeSet('translation.wordMode', next).catch(() => {});
    if (!next) onDismiss();
  };
  if (tokens.length <= 1) return null;
  const selected = new Set(activeWords.map(normalForm));
  return (
    <div className="vl-word-strip">
      <button type="button" className="vl-word-strip__toggle" aria-expanded={unfolded} aria-label={t('translation.wordToken.toggle')} onClick={toggle}>
        <ChevronDown size={12} aria-hidden style={{ transform: unfolded ? 'rotate(180deg)' : undefined, transition: 'transform 0.25s' }} />
      </button>
      {unfolded ? (
        <div className="vl-word-strip__body" style={{ display: 'flex', alignItems: 'flex-start', gap: 4 }}>
          <span title={[t('translation.wordToken.helpClick'), t('translation.wordToken.helpCtrlClick'), t('translation.wordToken.helpShiftClick'), t('translation.wordToken.helpArrow')].join('\n')}>
            <CircleHelp size={12} aria-hidden />
          </span>
          <div className="vl-word-strip__tokens" style={{ display: 'flex', flexWrap: 'wrap', gap: 4, maxHeight: '7rem', overflowY: 'auto' }}>
            {tokens.map((token, index) => (
              <button
                key={`${index}:${token}`}
                ref={(el) => void (refs.current[index] = el)}
                type="button"
                className="vl-word-token"
                aria-pressed={selected.has(normalForm(token))}
                style={{ fontSize: 12, lineHeight: 1.4, padding: '1px 6px', fontWeight: selected.has(normalForm(token)) ? 500 : undefined }}
                onClick={(event) => click(index, modifiersOf(event))}
                onKeyDown={(event) => key(event, index)}
              >
                {token}
              </button>
            ))}
          </div>
          <button type="button" aria-label={t('translation.wordToken.clearSelection')} disabled={activeWords.length === 0} onClick={onDismiss}>
            <X size={12} aria-hidden />
          </button>
        </div>
      ) : null}
    </div>
  );
}
