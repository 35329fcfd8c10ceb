// The picker that offers catalog entries to add somewhere. Editors render it
// through this seam so the grouped, searchable pool can stand in for the
// plain list below once its area provides it.
import { useState, type ComponentType, type ReactElement } from 'react';

import { useAppTranslation } from '../../shell/components';
import type { CatalogEntry } from '../types';
import { ExecutableIconWithBadge } from './ExecutableIcon';
import { MISSING_EXECUTABLE_ICON } from './icon-text';

export interface PoolPickerProps {
  entries: CatalogEntry[];
  /** Ids already placed; they are not offered. */
  usedIds: ReadonlySet<string>;
  canUse: (entry: CatalogEntry) => boolean;
  onAdd: (id: string) => void;
  emptyText: string;
  addLabel: string;
}

/** The entries a picker offers, in catalog order. */
export function offeredEntries({ entries, usedIds, canUse }: Pick<PoolPickerProps, 'entries' | 'usedIds' | 'canUse'>): CatalogEntry[] {
  return entries.filter((e) => !usedIds.has(e.id) && canUse(e));
}

function PlainPoolPicker(props: PoolPickerProps): ReactElement {
  const { t } = useAppTranslation();
  const [query, setQuery] = useState('');
  const offered = offeredEntries(props);
  const q = query.trim().toLowerCase();
  const shown = q ? offered.filter((e) => `${t(e.label, { defaultValue: e.label })} ${e.id}`.toLowerCase().includes(q)) : offered;
  if (!offered.length) return <div className="pool-picker-empty">{props.emptyText}</div>;
  return (
    <div className="pool-picker">
      <input
        type="search"
        value={query}
        placeholder={t('executablePool.search', { defaultValue: 'Search Actions…' })}
        aria-label={t('executablePool.search', { defaultValue: 'Search Actions…' })}
        onChange={(e) => setQuery(e.target.value)}
      />
      {shown.length ? null : <div className="pool-picker-empty">{t('executablePool.noResults', { defaultValue: 'No matching Actions' })}</div>}
      <div className="pool-picker-items" style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
        {shown.map((e) => (
          <button key={e.id} type="button" aria-label={props.addLabel} title={props.addLabel} style={{ cursor: 'copy' }} onClick={() => props.onAdd(e.id)}>
            <ExecutableIconWithBadge icon={e.icon ?? MISSING_EXECUTABLE_ICON} badgeIcon={e.badgeIcon} fallbackIcon={e.fallbackIcon} size={14} />
            <span>{t(e.label, { defaultValue: e.label })}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

let picker: ComponentType<PoolPickerProps> = PlainPoolPicker;

/** The grouped pool takes over every editor's picker. */
export function providePoolPicker(component: ComponentType<PoolPickerProps>): void {
  picker = component;
}

export function PoolPicker(props: PoolPickerProps): ReactElement {
  const Picker = picker;
  return <Picker {...props} />;
}
