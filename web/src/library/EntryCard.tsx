// A list card of the library and the history page: the text in two lines,
// badges and a count at the top right, a check box in manage mode.
import type { ReactNode } from 'react';
import { cn } from '../shell/components/cn';

export interface EntryCardProps {
  isDetailOpen: boolean;
  isManageMode: boolean;
  isSelected: boolean;
  onToggleSelect: () => void;
  onSelect: () => void;
  text: string;
  count: number;
  leadingContent?: ReactNode;
  badges?: ReactNode;
  subText?: ReactNode;
}

export function EntryCard({ isDetailOpen, isManageMode, isSelected, onToggleSelect, onSelect, text, count, leadingContent, badges, subText }: EntryCardProps) {
  return (
    <div
      role="listitem"
      className={cn('vl-entry-card', isDetailOpen && 'vl-entry-card--open')}
      data-open={isDetailOpen || undefined}
      onClick={() => (isManageMode ? onToggleSelect() : onSelect())}
    >
      {isManageMode ? (
        <input type="checkbox" aria-label={text} checked={isSelected} onChange={onToggleSelect} onClick={(event) => event.stopPropagation()} />
      ) : (
        leadingContent
      )}
      <div className="vl-entry-card__body">
        <div className="vl-entry-card__text">{text}</div>
        {subText ? <div className="vl-entry-card__sub">{subText}</div> : null}
      </div>
      <div className="vl-entry-card__badges">
        {badges}
        {/* The tooltip reads the same in every interface language. */}
        {count > 1 ? (
          <span className="vl-badge" title={`查询 ${count} 次`}>
            ×{count}
          </span>
        ) : null}
      </div>
    </div>
  );
}
