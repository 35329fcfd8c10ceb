// The OCR section's History tab: kept captures newest first in day groups,
// a day timeline, and the detail of one capture with the text of each
// service that read it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { commandBus } from '../../command-bus';
import { invoke } from '../../host';
import { useAppTranslation } from '../../shell/i18n';
import { toast } from '../../shell/notify/toast';
import { useStoreValue } from '../../shell/store/settings-store';
import { convertFileSrc } from '../../host/path';
import { ConfirmPopover } from '../../history/ConfirmPopover';
import { groupHistoryByDay, localMidnight } from '../../history/day-groups';
import { HistoryTimeline } from '../../history/HistoryTimeline';
import { OCR_SETTINGS } from '../constants';
import type { OcrCaptureSummary, OcrDateCount, OcrRecognitionResult } from '../records/ocrCaptures';
import { recognizeRegistry } from '../registry';
import { OcrImageArea } from '../window/OcrImageArea';
import { ocrHistoryOwner, type OcrHistoryOwner } from './ocrHistoryOwner';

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
    <div role="tablist" data-testid="ocr-history-results">
      {results.map((r, i) => (
        <button key={r.id} type="button" role="tab" aria-selected={i === current} onClick={() => onChange(i)}>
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
  useEffect(() => {
    setResults([]);
    setCurrent(0);
    if (!capture) return;
    let live = true;
    (commandBus.execute('ocr.getResultsByCapture', { captureId: capture.id }) as Promise<OcrRecognitionResult[]>)
      .then((list) => live && setResults(Array.isArray(list) ? list : []))
      .catch((error) => console.warn('[ocr-history] failed to load capture results:', error));
    return () => {
      live = false;
    };
  }, [capture]);
  if (!capture) return <p className="ocr-history-hint">{t('common.detail.emptyHint', { defaultValue: 'Select an item to view details' })}</p>;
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
  return (
    <section className="ocr-history-detail" data-testid="ocr-history-detail">
      <header>
        <time>{new Date(capture.capturedAt * 1000).toLocaleString()}</time>
        {result?.recognizedText && (
          <button
            type="button"
            title={t('ocr.history.copyText', { defaultValue: 'Copy text' })}
            onClick={async () => {
              await invoke('write_clipboard', { text: result.recognizedText });
              setCopied(true);
              setTimeout(() => setCopied(false), 1500);
            }}
          >
            {copied ? t('common.feedback.copied', { defaultValue: 'Copied' }) : t('ocr.copy')}
          </button>
        )}
        {results.length > 0 && (
          <button type="button" onClick={() => void commandBus.execute('ocr.restoreCapture', { captureId: capture.id }).catch(() => {})}>
            {t('ocr.history.openInPanel', { defaultValue: 'Open in OCR panel' })}
          </button>
        )}
        <ConfirmPopover title={t('ocr.history.confirmDelete', { defaultValue: 'Delete this capture record? This cannot be undone.' })} destructive onConfirm={remove}>
          {(open) => (
            <button type="button" onClick={open}>
              {t('ocr.history.delete')}
            </button>
          )}
        </ConfirmPopover>
      </header>
      <OcrImageArea imagePath={capture.imagePath} width={capture.imageWidth ?? 0} height={capture.imageHeight ?? 0} regions={result?.regions ?? null} qrCodes={null} overlay={showRegions} />
      <ResultSwitcher results={results} current={current} onChange={setCurrent} t={t} />
      <p className="ocr-history-text" style={{ whiteSpace: 'pre-wrap' }}>
        {result?.recognizedText || t('ocr.history.noText', { defaultValue: 'No text recognized' })}
      </p>
      {typeof result?.elapsedMs === 'number' && <span title={t('ocr.history.elapsed', { defaultValue: 'Elapsed' })}>{elapsedLabel(result.elapsedMs)}</span>}
    </section>
  );
}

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
  const marker = useRef<HTMLDivElement>(null);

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
    try {
      await owner.deleteCaptures([...checked]);
    } catch (error) {
      console.error('[ocr-history] delete failed:', error);
      toast.error(t('ocr.history.deleteFailed', { defaultValue: 'Failed to delete record' }));
    }
    setManage(false);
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

  if (!loading && items.length === 0 && !day) return <p className="ocr-history-empty">{t('ocr.history.empty')}</p>;

  return (
    <div className="ocr-history" data-testid="ocr-history">
      <div className="ocr-history-timeline">
        <HistoryTimeline summary={summary} visibleDay={groups[0]?.dateKey ?? null} onSelect={chooseDay} disabled={loading} />
      </div>
      <div className="ocr-history-list" tabIndex={0} onKeyDown={onKey}>
        <header>
          {manage ? (
            <>
              <input
                type="checkbox"
                aria-label="select all"
                checked={items.length > 0 && items.every((i) => checked.has(i.id))}
                onChange={(e) => setChecked(e.target.checked ? new Set(items.map((i) => i.id)) : new Set())}
              />
              {checked.size > 0 && <span>{checked.size}</span>}
              <ConfirmPopover
                title={t('ocr.history.confirmDeleteSelected', { count: checked.size, defaultValue: `Delete ${checked.size} selected captures?` })}
                destructive
                disabled={checked.size === 0}
                onConfirm={deleteChecked}
              >
                {(open) => (
                  <button type="button" disabled={checked.size === 0} onClick={open}>
                    {t('history.deleteSelected', { count: checked.size, defaultValue: `Delete selected (${checked.size})` })}
                  </button>
                )}
              </ConfirmPopover>
              <button type="button" onClick={() => setManage(false)}>
                {t('history.manage.exit', { defaultValue: 'Exit' })}
              </button>
            </>
          ) : (
            <>
              <span>{t('common.count.items', { count: total, defaultValue: `${total} items` })}</span>
              <button type="button" onClick={() => (setManage(true), setChecked(new Set()))}>
                {t('common.action.manage', { defaultValue: 'Manage' })}
              </button>
            </>
          )}
        </header>
        {groups.map((group) => (
          <section key={group.dateKey} data-day={group.dateKey}>
            <h3>{group.label}</h3>
            {group.items.map((item) => (
              <button
                key={item.id}
                type="button"
                className={`ocr-history-card${item.id === selectedId ? ' selected' : ''}`}
                data-testid="ocr-history-card"
                onClick={() => clickCard(item.id)}
              >
                {manage && <input type="checkbox" readOnly checked={checked.has(item.id)} />}
                <img src={convertFileSrc(item.imagePath)} alt="" loading="lazy" style={{ aspectRatio: '16 / 9', objectFit: 'cover', width: '100%' }} />
              </button>
            ))}
          </section>
        ))}
        {hasMore && <div ref={marker} className="ocr-history-more" />}
      </div>
      <CaptureDetail capture={selected} owner={owner} onDeleted={() => void refresh()} />
    </div>
  );
}

export default OcrHistoryPage;
