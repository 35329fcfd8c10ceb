// The History tab: groups of results newest first, with search, filters, a
// day timeline, the detail of the selected group (open in the panel, save to
// the library, delete) and a manage mode that deletes many.
import { ArrowLeftRight, ExternalLink, Filter, RefreshCw, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useInView } from 'react-intersection-observer';
import { AppButton } from '../shell/components/AppButton';
import { IconButton } from '../shell/components/IconButton';
import { useAppTranslation } from '../shell/i18n';
import { useHistoryVersion } from '../shell/main-window/navigation-store';
import { notifyUserError } from '../shell/notify/notify-user-error';
import { getLanguageLabel } from '../shell/settings/languages';
import { EntryCard } from '../library/EntryCard';
import { EntryDetailView, type DetailService } from '../library/EntryDetailView';
import type { LibraryServiceItem } from '../library/library';
import { StarButton } from '../library/StarButton';
import { ConfirmPopover } from './ConfirmPopover';
import { dayAtTopOf, dayKeyOf, groupHistoryByDay, localMidnight, midnightOfDay } from './day-groups';
import { HistoryTimeline } from './HistoryTimeline';
import {
  broadcastHistoryDeleted,
  deleteTimeFlowItem,
  deleteTimeFlowItems,
  END_OF_DAY_SECONDS,
  FILTERS_DEBOUNCE_MS,
  loadSourceHistoryDetail,
  loadTimeFlowDateSummary,
  loadTimeFlowPage,
  loadTimeFlowStats,
  restore,
  type GroupPage,
  type TimeFlowStats,
} from './loaders';
import { HISTORY_PREFETCH_KEYS, takePrefetch, useBusyKey } from './prefetch';
import { RelativeTime } from './RelativeTime';
import type { HistoryFilters, HistoryGroupItem, TranslationSummary } from './service';
import '../library/library.css';

type DaySummary = Array<{ date: string; count: number }>;

interface FilterFields {
  sourceLang: string;
  targetLang: string;
  startDay: string;
  endDay: string;
}

const NO_FIELDS: FilterFields = { sourceLang: '', targetLang: '', startDay: '', endDay: '' };

/** The filter record of the search text and the four fields. */
export function filtersOf(search: string, fields: FilterFields): HistoryFilters {
  const filters: HistoryFilters = {};
  if (search) filters.search = search;
  if (fields.sourceLang) filters.sourceLang = fields.sourceLang;
  if (fields.targetLang) filters.targetLang = fields.targetLang;
  if (fields.startDay) filters.dateFrom = midnightOfDay(fields.startDay);
  if (fields.endDay) filters.dateTo = midnightOfDay(fields.endDay) + END_OF_DAY_SECONDS;
  return filters;
}

/** The kept records of a group's detail: its kind, its target language, finished. */
export function groupRecords(group: HistoryGroupItem, detail: { translations: TranslationSummary[]; lookups: TranslationSummary[] } | null) {
  if (!detail) return [];
  const records = group.mode === 'lookup' ? detail.lookups : detail.translations;
  return records.filter((r) => r.targetLang === group.targetLang && r.status === 'done');
}

const named = (r: TranslationSummary) => !!r.capabilityInstanceRefKey && !!r.capabilityQualifiedDisplayName;

export function detailServices(records: TranslationSummary[]): DetailService[] {
  return records
    .filter((r) => named(r) && (r.resultItems?.length ?? 0) > 0)
    .map((r) => ({
      id: r.capabilityInstanceRefKey!,
      instanceId: r.capabilityOwnerId ?? r.capabilityInstanceRefKey!,
      capabilityDisplayName: r.capabilityQualifiedDisplayName!,
      results: r.resultItems ?? [],
    }));
}

export function snapshotOfRecords(records: TranslationSummary[], now = Math.floor(Date.now() / 1000)): LibraryServiceItem[] | null {
  const items: LibraryServiceItem[] = [];
  for (const r of records) {
    if (!named(r) || !r.resultItems || r.resultItems.length === 0) continue;
    const item: Record<string, unknown> = { providerRefKey: r.providerRefKey };
    for (const key of [
      'capabilityInstanceRefKey', 'capabilityOwnerType', 'capabilityOwnerId', 'capabilityInstanceId', 'capabilityKind',
      'capabilityOwnerDisplayName', 'capabilityDisplayName', 'capabilityQualifiedDisplayName', 'capabilityDisplayState', 'capabilityDetailTarget',
    ] as const) {
      if (r[key] !== null && r[key] !== undefined) item[key] = r[key];
    }
    items.push({ ...(item as unknown as LibraryServiceItem), results: r.resultItems, addedAt: now });
  }
  return items.length > 0 ? items : null;
}

function useFailure() {
  const { t } = useAppTranslation();
  return useCallback(
    (message: string, error: unknown) => {
      console.error(message, error);
      notifyUserError(t('history.loadFailed'), { dedupeKey: 'history.loadFailed' });
    },
    [t],
  );
}

export function HistoryPage() {
  const { t, i18n } = useAppTranslation();
  const fail = useFailure();
  const version = useHistoryVersion((s) => s.version);

  const [items, setItems] = useState<HistoryGroupItem[]>([]);
  const [total, setTotal] = useState(0);
  const [page, setPage] = useState(1);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState(true);
  const [appending, setAppending] = useState(false);
  const [stats, setStats] = useState<TimeFlowStats | null>(null);
  const [summary, setSummary] = useState<DaySummary>([]);
  const [searchText, setSearchText] = useState('');
  const [search, setSearch] = useState('');
  const [fields, setFields] = useState<FilterFields>(NO_FIELDS);
  const [timelineTo, setTimelineTo] = useState<number | null>(null);
  const [showFilters, setShowFilters] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [userClosed, setUserClosed] = useState(false);
  const [manage, setManage] = useState(false);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [detail, setDetail] = useState<{ groupId: string; records: TranslationSummary[] } | null>(null);
  const [detailLoading, setDetailLoading] = useState(false);
  const [visibleDay, setVisibleDay] = useState<string | null>(null);
  const latestLoad = useRef(0);
  const listRef = useRef<HTMLDivElement>(null);
  useBusyKey('history', loading || appending);

  const filters = useMemo(() => {
    const base = filtersOf(search, fields);
    if (timelineTo !== null) {
      delete base.dateFrom;
      base.dateTo = timelineTo;
    }
    return base;
  }, [search, fields, timelineTo]);
  const filtersRef = useRef(filters);
  filtersRef.current = filters;

  const apply = useCallback((reply: GroupPage, append: boolean) => {
    setItems((current) => (append ? [...current, ...reply.items] : reply.items));
    setTotal(reply.total);
    setPage(reply.page);
    setHasMore(reply.hasMore);
    if (!append) {
      setChecked(new Set());
      setSelectedId(null);
      setUserClosed(false);
    }
  }, []);

  // Only the newest load's answer is shown: a late answer of an older search is dropped.
  const load = useCallback(
    async (pageNumber: number, append: boolean, pending?: Promise<GroupPage>, fallbackOnFailure = false) => {
      const id = ++latestLoad.current;
      if (append) setAppending(true);
      else setLoading(true);
      try {
        const reply = await (pending ?? loadTimeFlowPage({ page: pageNumber, filters: filtersRef.current }));
        if (id === latestLoad.current) apply(reply, append);
      } catch (error) {
        if (id !== latestLoad.current) return;
        if (fallbackOnFailure) {
          fail('Failed to consume history page prefetch:', error);
          void load(1, false);
          return;
        }
        fail('Failed to load history page:', error);
      } finally {
        if (id === latestLoad.current) {
          setLoading(false);
          setAppending(false);
        }
      }
    },
    [apply, fail],
  );

  const loadStats = useCallback(() => {
    loadTimeFlowStats().then(setStats, (error) => fail('Failed to load history stats:', error));
  }, [fail]);
  const loadSummary = useCallback(() => {
    loadTimeFlowDateSummary(filtersRef.current).then(setSummary, (error) => fail('Failed to load date summary:', error));
  }, [fail]);

  // Mount: the prefetched page, statistics and day summary, or fresh loads.
  useEffect(() => {
    const pagePromise = takePrefetch<GroupPage>(HISTORY_PREFETCH_KEYS.page);
    if (pagePromise) void load(1, false, pagePromise, true);
    else void load(1, false);
    const today = takePrefetch<number>(HISTORY_PREFETCH_KEYS.todayCount);
    const langs = takePrefetch<{ sourceLangs: string[]; targetLangs: Array<string | null> }>(HISTORY_PREFETCH_KEYS.languages);
    if (today && langs) {
      Promise.all([today, langs]).then(
        ([todayCount, l]) => setStats({ todayCount, langCount: l.targetLangs.length, availableSourceLangs: l.sourceLangs, availableTargetLangs: l.targetLangs }),
        (error) => {
          fail('Failed to consume history stats prefetch:', error);
          loadStats();
        },
      );
    } else loadStats();
    const summaryPromise = takePrefetch<DaySummary>(HISTORY_PREFETCH_KEYS.dateSummary);
    if (summaryPromise) {
      summaryPromise.then(setSummary, (error) => {
        fail('Failed to consume history date summary prefetch:', error);
        loadSummary();
      });
    } else loadSummary();
  }, []);

  // Every history change in this window reloads the list, the statistics and the day summary.
  const loadedVersion = useRef(version);
  useEffect(() => {
    // The mount already loaded (or took the prefetch) for the version it saw.
    if (version === loadedVersion.current) return;
    loadedVersion.current = version;
    void load(1, false);
    loadStats();
    loadSummary();
  }, [version]);

  // A change of the filters reloads page 1 (and the day summary unless only the timeline moved).
  const firstFilters = useRef(true);
  useEffect(() => {
    if (firstFilters.current) {
      firstFilters.current = false;
      return;
    }
    void load(1, false);
  }, [filters]);
  const firstSummaryFilters = useRef(true);
  useEffect(() => {
    if (firstSummaryFilters.current) {
      firstSummaryFilters.current = false;
      return;
    }
    loadSummary();
  }, [search, fields]);

  useEffect(() => {
    const timer = setTimeout(() => setSearch(searchText.trim() === '' ? '' : searchText), FILTERS_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [searchText]);

  const { ref: moreRef, inView } = useInView({ rootMargin: '200px' });
  useEffect(() => {
    if (inView && hasMore && !loading && !appending) void load(page + 1, true);
  }, [inView, hasMore, loading, appending, page]);

  // The first group is selected unless the user closed the detail.
  const selected = items.find((g) => g.id === selectedId) ?? null;
  useEffect(() => {
    if (!userClosed && !selected && items.length > 0 && !manage) setSelectedId(items[0].id);
  }, [items, selected, userClosed, manage]);

  useEffect(() => {
    if (!selected) {
      setDetail(null);
      return;
    }
    let live = true;
    setDetailLoading(true);
    loadSourceHistoryDetail(selected.sourceId)
      .then((reply) => live && setDetail({ groupId: selected.id, records: groupRecords(selected, reply) }))
      .catch((error) => {
        if (!live) return;
        fail('Failed to load history page:', error);
        setDetail({ groupId: selected.id, records: [] });
      })
      .finally(() => live && setDetailLoading(false));
    return () => {
      live = false;
    };
  }, [selected?.id, version]);

  const groups = useMemo(
    () => groupHistoryByDay(items, (g) => g.lastAccessedAt, { today: t('history.timeline.today'), yesterday: t('history.timeline.yesterday') }, i18n.language),
    [items, t, i18n.language],
  );

  const onScroll = () => {
    if (listRef.current) setVisibleDay(dayAtTopOf(listRef.current));
  };

  // A picker or language change replaces a bound the timeline set.
  const changeFields = (next: FilterFields) => {
    setFields(next);
    setTimelineTo(null);
  };

  const chooseDay = (day: string) => {
    if (day === 'earlier') setTimelineTo(localMidnight(7) - 1);
    else setTimelineTo(midnightOfDay(day) + END_OF_DAY_SECONDS);
  };

  const afterDeletion = (ids: string[]) => {
    void load(1, false);
    loadStats();
    broadcastHistoryDeleted(ids);
  };
  const deleteOne = async (group: HistoryGroupItem) => {
    try {
      await deleteTimeFlowItem(group);
      afterDeletion([group.id]);
    } catch (error) {
      fail('Failed to delete history entry:', error);
      throw error;
    }
  };
  const deleteChecked = async () => {
    const ids = [...checked];
    const chosen = items.filter((g) => checked.has(g.id));
    try {
      await deleteTimeFlowItems(chosen);
      setChecked(new Set());
      afterDeletion(ids);
    } catch (error) {
      fail('Failed to bulk delete history:', error);
      throw error;
    }
  };

  const fieldCount = [fields.sourceLang, fields.targetLang, fields.startDay, fields.endDay].filter(Boolean).length;
  const anyFilter = fieldCount > 0 || search !== '' || timelineTo !== null;
  const langName = (code: string | null) => (code ? getLanguageLabel(code) : '');
  const records = detail && selected && detail.groupId === selected.id ? detail.records : [];

  return (
    <div className="vl-history-page">
      <div className="vl-history-toolbar" role="toolbar">
        {manage ? (
          <>
            <AppButton variant="secondary" onClick={() => setChecked(new Set(items.map((g) => g.id)))}>
              {t('history.selectAll')}
            </AppButton>
            <AppButton variant="secondary" onClick={() => setChecked(new Set())}>
              {t('history.deselectAll')}
            </AppButton>
            <span>{t('history.selectedCount', { count: checked.size })}</span>
            <ConfirmPopover
              title={t('history.confirmBulkDelete', { count: checked.size })}
              destructive
              confirmLabel={t('common.action.delete')}
              disabled={checked.size === 0}
              onConfirm={deleteChecked}
            >
              {(open) => (
                <AppButton variant="destructive" disabled={checked.size === 0} onClick={open}>
                  {t('history.deleteSelected', { count: checked.size })}
                </AppButton>
              )}
            </ConfirmPopover>
            <AppButton
              variant="secondary"
              onClick={() => {
                setManage(false);
                setChecked(new Set());
              }}
            >
              {t('history.exitManage')}
            </AppButton>
          </>
        ) : (
          <>
            <input
              type="search"
              className="vl-input"
              placeholder={t('history.searchPlaceholder')}
              aria-label={t('history.searchPlaceholder')}
              value={searchText}
              disabled={manage}
              onChange={(event) => setSearchText(event.target.value)}
            />
            <IconButton title={t('history.filters')} active={showFilters} onClick={() => setShowFilters((v) => !v)}>
              <Filter size={14} aria-hidden />
              {fieldCount > 0 ? <span className="vl-badge">{fieldCount}</span> : null}
            </IconButton>
            <IconButton title={t('history.refresh')} onClick={() => void load(1, false)}>
              <RefreshCw size={14} aria-hidden />
            </IconButton>
            <span className="vl-muted">{t('history.totalCount', { count: total })}</span>
            {stats ? <span className="vl-muted">{t('history.todayCount', { count: stats.todayCount })}</span> : null}
            <AppButton
              variant="secondary"
              onClick={() => {
                setManage(true);
                setChecked(new Set());
              }}
            >
              {t('history.manage')}
            </AppButton>
          </>
        )}
      </div>
      {showFilters && !manage ? (
        <div className="vl-history-filters" role="group" aria-label={t('history.filters')}>
          <select aria-label={t('terms.sourceLanguage')} value={fields.sourceLang} onChange={(e) => changeFields({ ...fields, sourceLang: e.target.value })}>
            <option value="">{t('history.anyLanguage')}</option>
            {(stats?.availableSourceLangs ?? []).map((code) => (
              <option key={code} value={code}>
                {langName(code)}
              </option>
            ))}
          </select>
          <IconButton title={t('translation.swap')} onClick={() => changeFields({ ...fields, sourceLang: fields.targetLang, targetLang: fields.sourceLang })}>
            <ArrowLeftRight size={14} aria-hidden />
          </IconButton>
          <select aria-label={t('terms.targetLanguage')} value={fields.targetLang} onChange={(e) => changeFields({ ...fields, targetLang: e.target.value })}>
            <option value="">{t('history.anyLanguage')}</option>
            {(stats?.availableTargetLangs ?? []).filter((code): code is string => !!code).map((code) => (
              <option key={code} value={code}>
                {langName(code)}
              </option>
            ))}
          </select>
          <input type="date" aria-label={t('history.startDate')} value={fields.startDay} onChange={(e) => changeFields({ ...fields, startDay: e.target.value })} />
          <input type="date" aria-label={t('history.endDate')} value={fields.endDay} onChange={(e) => changeFields({ ...fields, endDay: e.target.value })} />
          {fieldCount > 0 ? (
            <AppButton
              variant="secondary"
              onClick={() => {
                setFields(NO_FIELDS);
                setTimelineTo(null);
              }}
            >
              {t('history.resetFilters')}
            </AppButton>
          ) : null}
        </div>
      ) : null}
      <div className="vl-history-columns" style={{ display: 'grid', gridTemplateColumns: '120px minmax(220px, 1fr) minmax(260px, 1.4fr)', gap: 12, minHeight: 0, flex: 1 }}>
        <HistoryTimeline summary={summary} visibleDay={visibleDay ?? groups[0]?.dateKey ?? null} onSelect={chooseDay} disabled={manage} />
        <div className="vl-history-list" role="list" ref={listRef} onScroll={onScroll}>
          {loading && items.length === 0 ? (
            <div className="vl-spinner" role="status" aria-label={t('common.status.loading')} />
          ) : items.length === 0 ? (
            anyFilter ? (
              <div className="vl-muted">
                {t('history.noMatching')}{' '}
                <AppButton
                  variant="secondary"
                  onClick={() => {
                    setSearchText('');
                    setSearch('');
                    setFields(NO_FIELDS);
                    setTimelineTo(null);
                  }}
                >
                  {t('history.clearFilters')}
                </AppButton>
              </div>
            ) : (
              <div className="vl-muted">{t('history.noHistory')}</div>
            )
          ) : (
            groups.map((day) => (
              <div key={day.dateKey} role="presentation">
                <h4 className="vl-history-day" data-day={day.dateKey === 'today' ? dayKeyOf(new Date()) : day.dateKey}>
                  {day.label}
                </h4>
                {day.items.map((group) => (
                  <EntryCard
                    key={group.id}
                    text={group.sourceText}
                    count={group.queryCount}
                    isDetailOpen={group.id === selectedId}
                    isManageMode={manage}
                    isSelected={checked.has(group.id)}
                    subText={group.previewText ?? undefined}
                    badges={group.mode === 'lookup' ? <span className="vl-badge">{t('history.lookupBadge')}</span> : null}
                    onToggleSelect={() =>
                      setChecked((current) => {
                        const next = new Set(current);
                        if (next.has(group.id)) next.delete(group.id);
                        else next.add(group.id);
                        return next;
                      })
                    }
                    onSelect={() => {
                      if (group.id === selectedId) {
                        setSelectedId(null);
                        setUserClosed(true);
                      } else setSelectedId(group.id);
                    }}
                  />
                ))}
              </div>
            ))
          )}
          <div ref={moreRef} data-testid="history-more" style={{ height: 1 }} />
          {appending ? <div className="vl-spinner vl-spinner--small" role="status" /> : null}
        </div>
        <div className="vl-history-detail">
          {selected ? (
            <EntryDetailView
              sourceLang={selected.sourceLang}
              targetLang={selected.targetLang}
              sourceText={selected.sourceText}
              isLoading={detailLoading && records.length === 0}
              services={detailServices(records)}
              emptyLabel={t('history.noHistory')}
              headerExtras={selected.mode === 'lookup' ? <span className="vl-badge">{t('history.lookupBadge')}</span> : null}
              actionBar={
                <>
                  <RelativeTime seconds={selected.lastAccessedAt} />
                  {records.length > 0 ? (
                    <IconButton
                      title={t('history.openInPanel')}
                      onClick={() => void restore(records[0].id).catch((error) => console.warn('[history] restore failed:', error))}
                    >
                      <ExternalLink size={14} aria-hidden />
                    </IconButton>
                  ) : null}
                  <StarButton
                    size="sm"
                    text={selected.sourceText}
                    sourceLang={selected.sourceLang}
                    targetLang={selected.targetLang ?? ''}
                    mode={selected.mode === 'lookup' ? 'lookup' : 'translate'}
                    sourceId={selected.sourceId}
                    getServicesSnapshot={() => snapshotOfRecords(records)}
                  />
                  <ConfirmPopover title={t('history.confirmDelete')} destructive confirmLabel={t('common.action.delete')} onConfirm={() => deleteOne(selected)}>
                    {(open) => (
                      <IconButton title={t('history.deleteRecord')} onClick={open}>
                        <Trash2 size={14} aria-hidden />
                      </IconButton>
                    )}
                  </ConfirmPopover>
                </>
              }
            />
          ) : (
            <div className="vl-muted">{t('common.detail.emptyHint')}</div>
          )}
        </div>
      </div>
    </div>
  );
}
