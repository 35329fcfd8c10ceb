// The grouped, searchable list of executables to add somewhere: one chip per
// executable under its group's header; a click adds it.
import { useMemo, useRef, useState, type ReactElement } from 'react';

import { useAppTranslation } from '../../shell/i18n';
import type { CatalogEntry } from '../types';
import { EntityLink } from './EntityLink';
import { ExecutableIcon } from './ExecutableIcon';
import { useHighlightTarget } from './highlight-request';
import type { PoolPickerProps } from './pool-picker';
import { buildExecutablePoolGroups, defaultPoolSearchText, filterPoolGroups, type PoolGroup, type PoolItem } from './pool-groups';

export interface ExecutablePoolProps {
  groups: PoolGroup[];
  onAdd: (id: string) => void;
  emptyText: string;
  addLabel: string;
  searchPlaceholder?: string;
  noResultsText?: string;
  itemSearchText?: (item: PoolItem) => string;
}

function PoolChip({ item, addLabel, onAdd }: { item: PoolItem; addLabel: string; onAdd: (id: string) => void }): ReactElement {
  const chip = useRef<HTMLButtonElement>(null);
  useHighlightTarget(item.id, chip);
  return (
    <button ref={chip} type="button" className="executable-pool-chip" aria-label={addLabel} title={item.label} style={{ cursor: 'copy' }} onClick={() => onAdd(item.id)}>
      <span className="executable-pool-chip-icon" style={{ position: 'relative', display: 'inline-flex' }}>
        <ExecutableIcon icon={item.icon} fallbackIcon={item.fallbackIcon} size={14} />
        {item.badgeIcon && (
          <span style={{ position: 'absolute', right: -3, bottom: -3 }}>
            <ExecutableIcon icon={item.badgeIcon} size={10} />
          </span>
        )}
      </span>
      <span className="executable-pool-chip-label">{item.label}</span>
    </button>
  );
}

function GroupHeader({ group }: { group: PoolGroup }): ReactElement {
  const title = (
    <>
      {group.icon && <ExecutableIcon icon={group.icon} size={12} />}
      <span>{group.title}</span>
    </>
  );
  return (
    <div className="executable-pool-group-header">
      {group.key.startsWith('extension:') && group.instanceId ? <EntityLink target={{ type: 'service', instanceId: group.instanceId }}>{title}</EntityLink> : title}
    </div>
  );
}

export function ExecutablePool({ groups, onAdd, emptyText, addLabel, searchPlaceholder, noResultsText, itemSearchText = defaultPoolSearchText }: ExecutablePoolProps): ReactElement {
  const { t } = useAppTranslation();
  const [query, setQuery] = useState('');
  const total = groups.reduce((n, g) => n + g.items.length, 0);
  const shown = useMemo(() => filterPoolGroups(groups, query, itemSearchText), [groups, query, itemSearchText]);
  const placeholder = searchPlaceholder ?? t('executablePool.search', { defaultValue: 'Search Actions…' });
  return (
    <div className="executable-pool">
      {total > 0 && <input type="search" value={query} placeholder={placeholder} aria-label={placeholder} onChange={(e) => setQuery(e.target.value)} />}
      {shown.length === 0 ? (
        <div className="executable-pool-empty">{total === 0 ? emptyText : (noResultsText ?? t('executablePool.noResults', { defaultValue: 'No matching Actions' }))}</div>
      ) : (
        shown.map((group) => (
          <section key={group.key} className="executable-pool-group">
            <GroupHeader group={group} />
            <div className="executable-pool-items" style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
              {group.items.map((item) => (
                <PoolChip key={item.id} item={item} addLabel={addLabel} onAdd={onAdd} />
              ))}
            </div>
          </section>
        ))
      )}
    </div>
  );
}

/** The pool over catalog entries, as the editors' pickers call it. */
export function ExecutablePoolPicker(props: PoolPickerProps): ReactElement {
  const { t } = useAppTranslation();
  const groups = useMemo(
    () => buildExecutablePoolGroups(props.canUse, props.entries, props.usedIds, (key, fallback) => t(key, { defaultValue: fallback })),
    [props.canUse, props.entries, props.usedIds, t],
  );
  return <ExecutablePool groups={groups} onAdd={props.onAdd} emptyText={props.emptyText} addLabel={props.addLabel} />;
}
