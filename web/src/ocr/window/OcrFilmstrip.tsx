// The column of thumbnails in multi-image mode, newest at the bottom. A click
// shows a capture; manage mode selects several for one confirmed deletion.
import { AnimatePresence, motion } from 'framer-motion';
import { AlertCircle, Clock, Loader2, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { convertFileSrc } from '../../host/path';
import { ConfirmDialog } from '../../shell/main-window/ConfirmDialog';
import { useAppTranslation } from '../../shell/i18n';
import type { OcrCaptureItem } from '../store/ocrStore';

export const FILMSTRIP_WIDTH_PX = 140;

/** The count a thumbnail shows for its text. */
export const textLengthBadge = (text: string): string => (text.length > 999 ? '999+' : String(text.length));

export interface OcrFilmstripProps {
  captures: OcrCaptureItem[];
  selectedIndex: number;
  canMerge: boolean;
  onSelect(index: number): void;
  onDelete(capture: OcrCaptureItem): void;
  onMerge(): void;
  /** Deletes the captures; a rejection is reported by the filmstrip. */
  onBatchDelete(captures: OcrCaptureItem[]): Promise<void>;
  onBatchDeleteFailed(error: unknown): void;
}

function StateMark({ capture }: { capture: OcrCaptureItem }) {
  switch (capture.status) {
    case 'queued':
      return <Clock size={16} className="ocr-thumb__state" aria-hidden />;
    case 'recognizing':
      return <Loader2 size={16} className="ocr-thumb__state vl-spin" aria-hidden />;
    case 'error':
      return (
        <>
          <AlertCircle size={16} className="ocr-thumb__state" aria-hidden />
          <span className="ocr-thumb__badge ocr-thumb__badge--error">✕</span>
        </>
      );
    case 'done':
      return capture.text ? <span className="ocr-thumb__badge ocr-thumb__badge--done">✓ {textLengthBadge(capture.text)}</span> : <span className="ocr-thumb__badge">—</span>;
  }
}

export function OcrFilmstrip(props: OcrFilmstripProps) {
  const { t } = useAppTranslation();
  const [managing, setManaging] = useState(false);
  const [checked, setChecked] = useState<Set<number>>(new Set());
  const [confirming, setConfirming] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const count = props.captures.length;

  // A new capture at the bottom comes into view.
  useEffect(() => {
    const last = list.current?.lastElementChild as HTMLElement | null;
    last?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, [count]);
  // Captures that left the list cannot stay selected.
  useEffect(() => {
    setChecked((current) => {
      const kept = [...current].filter((id) => props.captures.some((c) => c.sessionId === id));
      return kept.length === current.size ? current : new Set(kept);
    });
  }, [props.captures]);

  const leaveManage = () => {
    setManaging(false);
    setChecked(new Set());
    setConfirming(false);
  };
  const toggleChecked = (sessionId: number) =>
    setChecked((current) => {
      const next = new Set(current);
      if (!next.delete(sessionId)) next.add(sessionId);
      return next;
    });
  const allChecked = count > 0 && checked.size === count;
  const deleteChecked = async () => {
    const chosen = props.captures.filter((c) => checked.has(c.sessionId));
    try {
      await props.onBatchDelete(chosen);
    } catch (error) {
      props.onBatchDeleteFailed(error);
    }
    leaveManage();
  };

  return (
    <aside className="ocr-filmstrip" data-testid="ocr-filmstrip" style={{ width: FILMSTRIP_WIDTH_PX }}>
      <div className="ocr-filmstrip__list" ref={list}>
        {count === 0 && <p className="ocr-filmstrip__empty">{t('ocr.filmstrip.empty')}</p>}
        <AnimatePresence initial={false}>
          {props.captures.map((capture, index) => {
            const label = t('ocr.filmstrip.capture', { index: index + 1 });
            const selected = index === props.selectedIndex;
            return (
              <motion.div
                key={capture.sessionId}
                className="ocr-thumb"
                data-status={capture.status}
                data-selected={selected || undefined}
                initial={{ opacity: 0, scale: 0.85 }}
                animate={{ opacity: 1, scale: 1 }}
                exit={{ opacity: 0, scale: 0.85 }}
                transition={{ duration: 0.15 }}
              >
                <button
                  type="button"
                  className="ocr-thumb__frame"
                  aria-label={label}
                  aria-current={selected || undefined}
                  onClick={() => (managing ? toggleChecked(capture.sessionId) : props.onSelect(index))}
                >
                  <img src={convertFileSrc(capture.imagePath)} alt="" draggable={false} />
                  <StateMark capture={capture} />
                  <span className="ocr-thumb__number">{index + 1}</span>
                </button>
                {managing ? (
                  <input
                    type="checkbox"
                    className="ocr-thumb__check"
                    aria-label={label}
                    checked={checked.has(capture.sessionId)}
                    onChange={() => toggleChecked(capture.sessionId)}
                  />
                ) : (
                  <button type="button" className="ocr-thumb__delete" aria-label={t('common.action.delete')} title={t('common.action.delete')} onClick={() => props.onDelete(capture)}>
                    <Trash2 size={12} aria-hidden />
                  </button>
                )}
              </motion.div>
            );
          })}
        </AnimatePresence>
      </div>
      <footer className="ocr-filmstrip__footer">
        {managing ? (
          <>
            <label className="ocr-filmstrip__select-all">
              <input type="checkbox" checked={allChecked} onChange={() => setChecked(allChecked ? new Set() : new Set(props.captures.map((c) => c.sessionId)))} />
              {t('ocr.filmstrip.selectAll')}
            </label>
            <span className="ocr-filmstrip__count">{t('ocr.filmstrip.selectedCount', { count: checked.size })}</span>
            <button type="button" disabled={checked.size === 0} onClick={() => setConfirming(true)}>
              {t('common.action.delete')}
            </button>
            <button type="button" onClick={leaveManage}>
              {t('ocr.filmstrip.exitManage')}
            </button>
          </>
        ) : (
          <>
            <button type="button" disabled={!props.canMerge} onClick={props.onMerge}>
              {t('ocr.mergeCaptureList')}
            </button>
            <button type="button" disabled={count === 0} onClick={() => setManaging(true)}>
              {t('common.action.manage')}
            </button>
          </>
        )}
      </footer>
      <ConfirmDialog
        open={confirming}
        title={t('ocr.filmstrip.deleteConfirm', { count: checked.size })}
        confirmLabel={t('common.action.delete')}
        destructive
        onConfirm={() => void deleteChecked()}
        onCancel={() => setConfirming(false)}
      />
    </aside>
  );
}
