// The main window's library section: search, filters, sort, the saved
// entries and the detail of the one selected; manage mode deletes many.
import { ExternalLink } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { commandBus } from '../command-bus/command-bus';
import { AppButton } from '../shell/components/AppButton';
import { IconButton } from '../shell/components/IconButton';
import { useAppTranslation } from '../shell/i18n';
import { ConfirmDialog } from '../shell/main-window/ConfirmDialog';
import { useLibraryVersion } from '../shell/main-window/navigation-store';
import { notifyUserError } from '../shell/notify/notify-user-error';
import { RelativeTime } from '../history/RelativeTime';
import { libraryClient } from './client';
import { EntryCard } from './EntryCard';
import { EntryDetailView, type DetailService } from './EntryDetailView';
import type { LibraryEntry, ListFilters, ListSort } from './library-entries';
import { StarButton } from './StarButton';
import './library.css';

export const LIBRARY_PAGE_LIMIT = 200;
export const LIBRARY_SEARCH_DEBOUNCE_MS = 250;

const SORTS: Array<[ListSort, string]> = [
  ['added-desc', 'library.sort.addedDesc'],
  ['alpha', 'library.sort.alpha'],
  ['text-unit', 'library.sort.textUnit'],
  ['last-seen-desc', 'library.sort.lastSeen'],
  ['seen-count-desc', 'library.sort.seenCount'],
];

const hasNote = (entry: LibraryEntry) => !!entry.note && entry.note.trim() !== '';

/** The snapshot items that name their capability, as detail blocks. */
export function detailServicesOf(entry: LibraryEntry): DetailService[] {
  return (entry.snapshot ?? [])
    .filter((item) => item.capabilityInstanceRefKey && item.capabilityQualifiedDisplayName)
    .map((item) => ({
      id: item.capabilityInstanceRefKey,
      instanceId: item.capabilityOwnerId ?? item.capabilityInstanceRefKey,
      capabilityDisplayName: item.capabilityQualifiedDisplayName,
      results: item.results,
    }));
}

function useDebounced<T>(value: T, delayMs: number): T {
  const [debounced, setDebounced] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setDebounced(value), delayMs);
    return () => clearTimeout(timer);
  }, [value, delayMs]);
  return debounced;
}

export function LibraryPage() {
  const { t } = useAppTranslation();
  const version = useLibraryVersion((s) => s.version);
  const [search, setSearch] = useState('');
  const [textUnit, setTextUnit] = useState('all');
  const [addedBy, setAddedBy] = useState('all');
  const [sort, setSort] = useState<ListSort>('added-desc');
  const [items, setItems] = useState<LibraryEntry[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [manage, setManage] = useState(false);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [confirmBatch, setConfirmBatch] = useState(false);
  const query = useDebounced(search, LIBRARY_SEARCH_DEBOUNCE_MS);

  useEffect(() => {
    let live = true;
    const filters: ListFilters = {};
    if (query.trim() !== '') filters.search = query.trim();
    if (textUnit !== 'all') filters.textUnit = textUnit;
    if (addedBy !== 'all') filters.addedBy = addedBy;
    setLoading(true);
    libraryClient
      .listEntries({ filters, sort, limit: LIBRARY_PAGE_LIMIT })
      .then((reply) => {
        if (!live) return;
        setItems(reply.items);
        setTotal(reply.total);
      })
      .catch((error) => console.error('[LibraryPage] load failed:', error))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [query, textUnit, addedBy, sort, version]);

  const selected = useMemo(() => items.find((entry) => entry.id === selectedId) ?? null, [items, selectedId]);
  useEffect(() => {
    if (selectedId && !selected) setSelectedId(null);
  }, [selectedId, selected]);

  const exitManage = () => {
    setManage(false);
    setChecked(new Set());
  };
  const toggle = (id: string) =>
    setChecked((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const deleteChecked = async () => {
    const ids = [...checked];
    try {
      await libraryClient.batchDeleteEntries(ids);
    } catch (error) {
      console.error('[LibraryPage] bulk delete failed:', error);
      notifyUserError(t('library.error.deleteFailed'), { dedupeKey: 'library.error.deleteFailed' });
    }
    exitManage();
  };
  const askDelete = () => {
    if (checked.size === 0) return;
    const withNote = items.filter((entry) => checked.has(entry.id) && hasNote(entry)).length;
    if (withNote > 0) setConfirmBatch(true);
    else void deleteChecked();
  };

  const filtered = query.trim() !== '' || textUnit !== 'all' || addedBy !== 'all';
  const allChecked = items.length > 0 && items.every((entry) => checked.has(entry.id));
  const withNoteCount = items.filter((entry) => checked.has(entry.id) && hasNote(entry)).length;

  return (
    <div className="vl-library-page">
      <header>
        <h2>{t('mainPanel.nav.library')}</h2>
        <p className="vl-muted">{t('mainPanel.description.library')}</p>
      </header>
      {manage ? (
        <div className="vl-library-toolbar" role="toolbar">
          <label>
            <input type="checkbox" checked={allChecked} onChange={() => setChecked(new Set(items.map((entry) => entry.id)))} />
            {t('history.selectAll')}
          </label>
          <AppButton variant="secondary" onClick={() => setChecked(new Set())}>
            {t('history.deselectAll')}
          </AppButton>
          <span>{t('history.selectedCount', { count: checked.size })}</span>
          <AppButton variant="destructive" disabled={checked.size === 0} onClick={askDelete}>
            {t('common.action.delete')}
          </AppButton>
          <AppButton variant="secondary" onClick={exitManage}>
            {t('history.exitManage')}
          </AppButton>
        </div>
      ) : (
        <div className="vl-library-toolbar" role="toolbar">
          <input
            type="search"
            className="vl-input"
            placeholder={t('library.search.placeholder')}
            aria-label={t('library.search.placeholder')}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          <select aria-label={t('library.filter.allTextUnits')} value={textUnit} onChange={(event) => setTextUnit(event.target.value)}>
            <option value="all">{t('library.filter.allTextUnits')}</option>
            {['word', 'phrase', 'sentence'].map((unit) => (
              <option key={unit} value={unit}>
                {t(`library.textUnit.${unit}`)}
              </option>
            ))}
          </select>
          <select aria-label={t('library.filter.allSources')} value={addedBy} onChange={(event) => setAddedBy(event.target.value)}>
            <option value="all">{t('library.filter.allSources')}</option>
            <option value="manual">{t('library.addedBy.manual')}</option>
            <option value="auto">{t('library.addedBy.auto')}</option>
          </select>
          <select aria-label={t('library.sort.addedDesc')} value={sort} onChange={(event) => setSort(event.target.value as ListSort)}>
            {SORTS.map(([value, key]) => (
              <option key={value} value={value}>
                {t(key)}
              </option>
            ))}
          </select>
          <span className="vl-library-total" data-testid="library-total">
            {t('library.total', { count: total })}
          </span>
          <AppButton variant="secondary" onClick={() => setManage(true)}>
            {t('history.manage')}
          </AppButton>
        </div>
      )}
      <div className="vl-library-columns">
        <div className="vl-library-list" role="list">
          {loading && items.length === 0 ? (
            <div className="vl-spinner" role="status" aria-label={t('common.status.loading')} />
          ) : items.length === 0 ? (
            filtered ? (
              <div className="vl-muted">{t('common.empty.noResults')}</div>
            ) : (
              <div className="vl-library-empty">
                <strong>{t('library.empty.title')}</strong>
                <span className="vl-muted">{t('library.empty.hint')}</span>
              </div>
            )
          ) : (
            items.map((entry) => (
              <EntryCard
                key={entry.id}
                text={entry.text}
                count={entry.seenCount}
                isDetailOpen={entry.id === selectedId}
                isManageMode={manage}
                isSelected={checked.has(entry.id)}
                onToggleSelect={() => toggle(entry.id)}
                onSelect={() => setSelectedId((current) => (current === entry.id ? null : entry.id))}
              />
            ))
          )}
        </div>
        <div className="vl-library-detail">
          {selected ? (
            <EntryDetailView
              sourceLang={selected.sourceLang}
              targetLang={selected.targetLang}
              sourceText={selected.text}
              isLoading={false}
              services={detailServicesOf(selected)}
              emptyLabel={t('library.detail.snapshotMissing')}
              headerExtras={
                <>
                  <span> · {t(`library.textUnit.${selected.textUnit}`, { defaultValue: selected.textUnit })}</span>
                  {selected.addedBy === 'auto' ? <span className="vl-badge">{t('library.addedBy.auto')}</span> : null}
                </>
              }
              actionBar={
                <>
                  <RelativeTime seconds={selected.addedAt} />
                  <IconButton
                    title={t('history.openInPanel')}
                    onClick={() =>
                      void commandBus
                        .execute('translate.panel.translateText', {
                          text: selected.text,
                          sourceLang: selected.sourceLang,
                          targetLang: selected.targetLang,
                          translationOrigin: 'manual',
                        })
                        .catch((error) => console.warn('[LibraryPage] open in panel failed:', error))
                    }
                  >
                    <ExternalLink size={14} aria-hidden />
                  </IconButton>
                  <StarButton
                    size="sm"
                    text={selected.text}
                    sourceLang={selected.sourceLang}
                    targetLang={selected.targetLang}
                    mode={selected.mode === 'lookup' ? 'lookup' : 'translate'}
                    sourceId={selected.sourceId}
                    getServicesSnapshot={() => selected.snapshot}
                  />
                </>
              }
            />
          ) : (
            <div className="vl-muted">{t('common.detail.emptyHint')}</div>
          )}
        </div>
      </div>
      <ConfirmDialog
        open={confirmBatch}
        title={t('library.confirmDelete.batch', { count: checked.size, withNote: withNoteCount })}
        confirmLabel={t('common.action.delete')}
        destructive
        onCancel={() => setConfirmBatch(false)}
        onConfirm={() => {
          setConfirmBatch(false);
          void deleteChecked();
        }}
      />
    </div>
  );
}
