// The OCR section's History tab: kept captures newest first in day groups,
// a day timeline, and the detail of one capture with the text of each
// service that read it.
import { Check, Copy, ExternalLink, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { commandBus } from '../../command-bus';
import { invoke } from '../../host';
import { useAppTranslation } from '../../shell/i18n';
import { toast } from '../../shell/notify/toast';
import { useStoreValue } from '../../shell/store/settings-store';
import { convertFileSrc } from '../../host/path';
import { AppButton } from '../../shell/components/AppButton';
import { IconButton } from '../../shell/components/IconButton';
import { ConfirmDialog } from '../../shell/main-window/ConfirmDialog';
import { ConfirmPopover } from '../../history/ConfirmPopover';
import { dayAtTopOf, dayKeyOf, groupHistoryByDay, localMidnight } from '../../history/day-groups';
import { HistoryTimeline } from '../../history/HistoryTimeline';
import { RelativeTime } from '../../history/RelativeTime';
import { OCR_SETTINGS } from '../constants';
import type { OcrCaptureSummary, OcrDateCount, OcrRecognitionResult } from '../records/ocrCaptures';
import { recognizeRegistry } from '../registry';
import { OcrImageArea } from '../window/OcrImageArea';
import { ocrHistoryOwner, type OcrHistoryOwner } from './ocrHistoryOwner';
// The timeline's and the image area's own styles come with them.
import '../../library/library.css';
import '../window/ocr-window.css';
import './ocr-history.css';

const REFERENCE_PREFIXES = ['capability-ref:v', 'workflow-provider:v', 'host-provider:v'];
// The timeline's key for days before its seven-day window.
const EARLIER = 'earlier';
const EARLIER_DAYS = 7;

type T = ReturnType<typeof useAppTranslation>['t'];

export function serviceLabel(providerRefKey: string, t: T): string {
  const name = recognizeRegistry.getById(providerRefKey)?.name ?? '';
  if (!name || REFERENCE_PREFIXES.some((p) => name.startsWith(p))) return t('ocr.history.missingService', { defaultValue: 'OCR capability deleted' });
  return t(name, { defaultValue: name });
}

const elapsedLabel = (ms: number) => (ms >= 1000 ? `${(ms / 1000).toFixed(1)}s` : `${ms}ms`);

/** The results of one capture: tabs for up to three, a drop-down for more, nothing for one. */
export function ResultSwitcher({ results, current, onChange, t }: { results: OcrRecognitionResult[]; current: number; onChange(i: number): void; t: T }) {
  if (results.length <= 1) return null;
  if (results.length > 3) {
    return (
      <select data-testid="ocr-history-results" value={current} onChange={(e) => onChange(Number(e.target.value))}>
        {results.map((r, i) => (
          <option key={r.id} value={i}>
            {serviceLabel(r.providerRefKey, t)}
          </option>
        ))}
      </select>
    );
  }
  return (
    <div role="tablist" className="vl-ocr-history__tabs" data-testid="ocr-history-results">
      {results.map((r, i) => (
        <button key={r.id} type="button" role="tab" className="vl-tab" aria-selected={i === current} onClick={() => onChange(i)}>
          {serviceLabel(r.providerRefKey, t)}
        </button>
      ))}
    </div>
  );
}

function CaptureDetail({ capture, owner, onDeleted }: { capture: OcrCaptureSummary | null; owner: OcrHistoryOwner; onDeleted(): void }) {
  const { t } = useAppTranslation();
  const showRegions = useStoreValue<boolean>(OCR_SETTINGS.showRegions) !== false;
  const [results, setResults] = useState<OcrRecognitionResult[]>([]);
  const [current, setCurrent] = useState(0);
  const [copied, setCopied] = useState(false);
  const captureId = capture?.id ?? null;
  useEffect(() => {
    setResults([]);
    setCurrent(0);
    setCopied(false);
    if (!captureId) return;
    let live = true;
    (commandBus.execute('ocr.getResultsByCapture', { captureId }) as Promise<OcrRecognitionResult[]>)
      .then((list) => live && setResults(Array.isArray(list) ? list : []))
      .catch((error) => console.warn('[ocr-history] failed to load capture results:', error));
    return () => {
      live = false;
    };
  }, [captureId]);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);
  if (!capture) return <p className="vl-muted">{t('common.detail.emptyHint', { defaultValue: 'Select an item to view details' })}</p>;
  const result = results[current];
  const remove = async () => {
    try {
      await owner.deleteCapture(capture.id);
      onDeleted();
    } catch (error) {
      console.error('[ocr-history] delete failed:', error);
      toast.error(t('ocr.history.deleteFailed', { defaultValue: 'Failed to delete record' }));
    }
  };
  const copy = async () => {
    if (!result?.recognizedText) return;
    await invoke('write_clipboard', { text: result.recognizedText });
    setCopied(true);
  };
  return (
    <>
      <header className="vl-ocr-history__detail-header">
        <RelativeTime seconds={capture.capturedAt} />
        {result?.recognizedText ? (
          <IconButton
            title={copied ? t('common.feedback.copied', { defaultValue: 'Copied' }) : t('ocr.history.copyText', { defaultValue: 'Copy text' })}
            className={copied ? 'vl-ocr-history__copied' : undefined}
            onClick={() => void copy().catch((error) => console.warn('[ocr-history] copy failed:', error))}
          >
            {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
          </IconButton>
        ) : null}
        {results.length > 0 ? (
          <IconButton
            title={t('ocr.history.openInPanel', { defaultValue: 'Open in OCR panel' })}
            onClick={() => void commandBus.execute('ocr.restoreCapture', { captureId: capture.id }).catch((error) => console.warn('[ocr-history] restore failed:', error))}
          >
            <ExternalLink size={14} aria-hidden />
          </IconButton>
        ) : null}
        <ConfirmPopover title={t('ocr.history.confirmDelete', { defaultValue: 'Delete this capture record? This cannot be undone.' })} destructive onConfirm={remove}>
          {(open) => (
            <IconButton title={t('ocr.history.delete')} onClick={open}>
              <Trash2 size={14} aria-hidden />
            </IconButton>
          )}
        </ConfirmPopover>
      </header>
      <div className="vl-ocr-history__image">
        <OcrImageArea
          imagePath={capture.imagePath}
          width={capture.imageWidth ?? 0}
          height={capture.imageHeight ?? 0}
          regions={result?.regions ?? null}
          qrCodes={null}
          overlay={showRegions}
        />
      </div>
      <ResultSwitcher results={results} current={current} onChange={setCurrent} t={t} />
      {result?.recognizedText ? (
        <p className="vl-ocr-history__text">{result.recognizedText}</p>
      ) : (
        <p className="vl-ocr-history__text vl-ocr-history__text--empty">{t('ocr.history.noText', { defaultValue: 'No text recognized' })}</p>
      )}
      {typeof result?.elapsedMs === 'number' ? (
        <span className="vl-badge" title={t('ocr.history.elapsed', { defaultValue: 'Elapsed' })}>
          {elapsedLabel(result.elapsedMs)}
        </span>
      ) : null}
    </>
  );
}

/** One capture in the list: its image, the start of its text and when it was taken. */
function CaptureCard({ item, open, manage, checked, onClick, t }: { item: OcrCaptureSummary; open: boolean; manage: boolean; checked: boolean; onClick(): void; t: T }) {
  const outlined = manage ? checked : open;
  return (
    <button
      type="button"
      className={`vl-ocr-card${outlined ? ' vl-ocr-card--open' : ''}`}
      data-testid="ocr-history-card"
      data-capture-id={item.id}
      aria-pressed={outlined}
      onClick={onClick}
    >
      {manage ? <input type="checkbox" readOnly tabIndex={-1} checked={checked} aria-hidden /> : null}
      <img className="vl-ocr-card__thumb" src={convertFileSrc(item.imagePath)} alt="" loading="lazy" />
      <span className="vl-ocr-card__body">
        {item.previewText ? (
          <span className="vl-ocr-card__text">{item.previewText}</span>
        ) : (
          <span className="vl-ocr-card__text vl-ocr-card__text--empty">{t('ocr.history.noText', { defaultValue: 'No text recognized' })}</span>
        )}
        <RelativeTime seconds={item.capturedAt} />
      </span>
    </button>
  );
}

// The day key of a group as the timeline knows it.
const dayOfGroup = (key: string) => (key === 'today' ? dayKeyOf(new Date()) : key === 'yesterday' ? dayKeyOf(new Date(Date.now() - 86400_000)) : key);

export function OcrHistoryPage({ owner = ocrHistoryOwner }: { owner?: OcrHistoryOwner }) {
  const { t, i18n } = useAppTranslation();
  const [items, setItems] = useState<OcrCaptureSummary[]>([]);
  const [total, setTotal] = useState(0);
  const [summary, setSummary] = useState<OcrDateCount[]>([]);
  const [day, setDay] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadingMore, setLoadingMore] = useState(false);
  const [hasMore, setHasMore] = useState(false);
  const [page, setPage] = useState(1);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [closed, setClosed] = useState(false);
  const [manage, setManage] = useState(false);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [confirmBulk, setConfirmBulk] = useState(false);
  const [visibleDay, setVisibleDay] = useState<string | null>(null);
  const marker = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);

  const load = useCallback(
    async (pageNumber: number, chosenDay: string | null, append: boolean) => {
      if (append) setLoadingMore(true);
      else setLoading(true);
      try {
        const range = chosenDay === EARLIER ? { before: localMidnight(EARLIER_DAYS) } : chosenDay ? { date: chosenDay } : {};
        const result = await owner.loadCapturePage({ page: pageNumber, ...range });
        setItems((shown) => (append ? [...shown, ...result.items] : result.items));
        if (result.total !== null) setTotal(result.total);
        setPage(result.page);
        setHasMore(result.hasMore);
        if (!append) {
          setChecked(new Set());
          setSelectedId(null);
          setClosed(false);
        }
      } catch {
        // The shown list stays.
      } finally {
        if (append) setLoadingMore(false);
        else setLoading(false);
      }
    },
    [owner],
  );

  const refresh = useCallback(async () => {
    await load(1, day, false);
    try {
      setSummary(await owner.loadDateSummary());
    } catch (error) {
      console.warn('[ocr-history] loadDateSummary failed:', error);
    }
  }, [day, load, owner]);

  useEffect(() => {
    void refresh();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!closed && (!selectedId || !items.some((i) => i.id === selectedId))) setSelectedId(items[0]?.id ?? null);
  }, [items, selectedId, closed]);

  useEffect(() => {
    const node = marker.current;
    if (!node || !hasMore || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting) && !loading && !loadingMore) void load(page + 1, day, true);
      },
      { rootMargin: '200px' },
    );
    observer.observe(node);
    return () => observer.disconnect();
  }, [hasMore, loading, loadingMore, page, day, load]);

  // The timeline follows the day whose header is nearest the top of the list, 40 px into it.
  const followScroll = useCallback(() => {
    if (list.current) setVisibleDay(dayAtTopOf(list.current));
  }, []);
  useEffect(followScroll, [items, loading, followScroll]);

  useEffect(() => {
    if (!selectedId) return;
    const cards = list.current?.querySelectorAll<HTMLElement>('[data-capture-id]') ?? [];
    const card = [...cards].find((node) => node.dataset.captureId === selectedId);
    card?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [selectedId]);

  const chooseDay = (next: string) => {
    setDay(next);
    void load(1, next, false);
  };
  const onKey = (event: React.KeyboardEvent) => {
    if (manage || (event.key !== 'ArrowDown' && event.key !== 'ArrowUp')) return;
    event.preventDefault();
    const at = items.findIndex((i) => i.id === selectedId);
    const next = at < 0 ? 0 : Math.max(0, Math.min(items.length - 1, at + (event.key === 'ArrowDown' ? 1 : -1)));
    if (items[next]) {
      setSelectedId(items[next].id);
      setClosed(false);
    }
  };
  const clickCard = (id: string) => {
    if (manage) {
      setChecked((set) => {
        const next = new Set(set);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      });
      return;
    }
    if (id === selectedId) {
      setSelectedId(null);
      setClosed(true);
    } else {
      setSelectedId(id);
      setClosed(false);
    }
  };
  const deleteChecked = async () => {
    setConfirmBulk(false);
    try {
      await owner.deleteCaptures([...checked]);
    } catch (error) {
      // The selection and the list stay as they were.
      console.error('[ocr-history] bulk delete failed:', error);
      toast.error(t('ocr.history.deleteFailed', { defaultValue: 'Failed to delete record' }));
      return;
    }
    setChecked(new Set());
    await refresh();
  };

  const groups = groupHistoryByDay(
    items,
    (i) => i.capturedAt,
    {
      today: t('history.dateGroup.today', { defaultValue: 'Today' }),
      yesterday: t('history.dateGroup.yesterday', { defaultValue: 'Yesterday' }),
    },
    i18n.language,
  );
  const selected = items.find((i) => i.id === selectedId) ?? null;

  return (
    <div className="vl-ocr-history" data-testid="ocr-history">
      <HistoryTimeline summary={summary} visibleDay={visibleDay ?? (groups[0] ? dayOfGroup(groups[0].dateKey) : null)} onSelect={chooseDay} disabled={loading} />
      <div className="vl-ocr-history__list" ref={list} tabIndex={0} onKeyDown={onKey} onScroll={followScroll}>
        <header className="vl-ocr-history__header">
          {manage ? (
            <span className="vl-ocr-history__manage">
              <input
                type="checkbox"
                aria-label={t('ocr.filmstrip.selectAll')}
                checked={items.length > 0 && items.every((i) => checked.has(i.id))}
                onChange={(e) => setChecked(e.target.checked ? new Set(items.map((i) => i.id)) : new Set())}
              />
              {checked.size > 0 ? <span>{checked.size}</span> : null}
              <IconButton
                title={t('history.deleteSelected', { count: checked.size, defaultValue: `Delete selected (${checked.size})` })}
                disabled={checked.size === 0}
                onClick={() => setConfirmBulk(true)}
              >
                <Trash2 size={14} aria-hidden />
              </IconButton>
              <AppButton size="xs" variant="ghost" title={t('history.manage.exit', { defaultValue: 'Exit' })} onClick={() => (setManage(false), setChecked(new Set()))}>
                {t('history.manage.exit', { defaultValue: 'Exit' })}
              </AppButton>
            </span>
          ) : (
            <>
              <span className="vl-muted">{t('common.count.items', { count: total, defaultValue: `${total} items` })}</span>
              <AppButton size="xs" variant="ghost" title={t('common.action.manage', { defaultValue: 'Manage' })} onClick={() => (setManage(true), setChecked(new Set()))}>
                {t('common.action.manage', { defaultValue: 'Manage' })}
              </AppButton>
            </>
          )}
        </header>
        {loading && items.length === 0 ? (
          <div className="vl-spinner" role="status" aria-label={t('common.status.loading')} />
        ) : items.length === 0 ? (
          <p className="vl-muted">{t('ocr.history.noRecords', { defaultValue: 'No OCR history' })}</p>
        ) : (
          groups.map((group) => (
            <section key={group.dateKey}>
              <h4 className="vl-ocr-history__day" data-day={dayOfGroup(group.dateKey)}>
                {group.label}
              </h4>
              {group.items.map((item) => (
                <CaptureCard key={item.id} item={item} open={item.id === selectedId} manage={manage} checked={checked.has(item.id)} onClick={() => clickCard(item.id)} t={t} />
              ))}
            </section>
          ))
        )}
        {hasMore ? <div ref={marker} style={{ height: 1 }} /> : null}
        {loadingMore ? <div className="vl-spinner vl-spinner--small" role="status" /> : null}
      </div>
      <div className="vl-ocr-history__detail" data-testid="ocr-history-detail">
        <CaptureDetail capture={selected} owner={owner} onDeleted={() => void refresh()} />
      </div>
      <ConfirmDialog
        open={confirmBulk}
        destructive
        title={t('ocr.history.confirmBulkDelete', { count: checked.size })}
        onConfirm={() => void deleteChecked()}
        onCancel={() => setConfirmBulk(false)}
      />
    </div>
  );
}

export default OcrHistoryPage;
