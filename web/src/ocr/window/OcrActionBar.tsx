// The bar under the recognised text: status and elapsed labels with the
// cached badge on the left; the bottom-slot actions and the five buttons on
// the right.
import { Check, Copy, Eraser, History, Languages, Loader2, RefreshCw, Wand2 } from 'lucide-react';
import { ExecutableBar } from '../../executables/ui/ExecutableBar';
import { useAppTranslation } from '../../shell/i18n';
import type { OcrStatus } from '../store/ocrStore';
import { OCR_BOTTOM_SLOT, useOcrBottomActions } from './bottomSlot';
import { OcrSlotContextMenu } from './OcrSlotContextMenu';
import { elapsedLabelOf, statusLabel } from './labels';
import { OcrMenu, OcrMenuItem } from './OcrMenu';
import { TEXT_TOOLS, type TextToolId } from './textTools';

export interface OcrActionBarProps {
  status: OcrStatus;
  text: string | null;
  hasImage: boolean;
  recognizing: boolean;
  elapsedMs: number | null;
  fromCache: boolean;
  copied: boolean;
  onClear(): void;
  onTextTool(id: TextToolId): void;
  onReRecognize(options?: { forceRefresh?: boolean }): void;
  onCopy(): void;
  onTranslate(): void;
}

export function OcrActionBar(props: OcrActionBarProps) {
  const { t } = useAppTranslation();
  const text = props.text ?? '';
  const slot = useOcrBottomActions(text);
  const busyStatus = props.status === 'recognizing';
  const elapsed = elapsedLabelOf(props.status, props.fromCache, props.elapsedMs);

  return (
    <footer className="ocr-action-bar" data-product-surface="ocr-action-bar">
      <div className="ocr-action-bar__labels">
        <span className="ocr-status" data-testid="ocr-status">
          {statusLabel(props.recognizing, props.status, props.text, t)}
        </span>
        {elapsed && (
          <span className="ocr-elapsed" data-testid="ocr-elapsed" title={t('ocr.filmstrip.elapsed')}>
            {elapsed}
          </span>
        )}
        {props.status === 'done' && props.fromCache && (
          <button
            type="button"
            className="ocr-cached-badge"
            data-testid="ocr-cached"
            aria-label={t('ocr.fromCacheTooltip')}
            title={t('ocr.fromCacheTooltip')}
            onClick={() => props.onReRecognize({ forceRefresh: true })}
          >
            <History size={13} aria-hidden />
          </button>
        )}
      </div>
      <div className="ocr-action-bar__actions">
        <OcrSlotContextMenu slotId={OCR_BOTTOM_SLOT} actions={[...slot.builtin, ...slot.extension]}>
          <ExecutableBar builtinExecutables={slot.builtin} extensionExecutables={slot.extension} size="md" align="right" autoCollapse />
        </OcrSlotContextMenu>
        <button type="button" className="ocr-tool-button" data-action="clear" aria-label={t('common.action.clear')} title={t('common.action.clear')} disabled={!props.hasImage && !text} onClick={props.onClear}>
          <Eraser size={15} aria-hidden />
        </button>
        <OcrMenu label={t('ocr.textTools')} trigger={<Wand2 size={15} aria-hidden />} disabled={!text} align="right" side="above" className="ocr-text-tools">
          {(close) =>
            TEXT_TOOLS.map((tool) => (
              <OcrMenuItem key={tool.id} onSelect={() => (close(), props.onTextTool(tool.id))}>
                {t(tool.labelKey)}
              </OcrMenuItem>
            ))
          }
        </OcrMenu>
        <button
          type="button"
          className="ocr-tool-button"
          data-action="re-recognize"
          aria-label={t('ocr.reRecognize')}
          title={t('ocr.reRecognize')}
          aria-busy={props.recognizing || undefined}
          disabled={!props.hasImage || busyStatus}
          onClick={() => props.onReRecognize()}
        >
          {props.recognizing ? <Loader2 size={15} className="vl-spin" aria-hidden /> : <RefreshCw size={15} aria-hidden />}
        </button>
        <button
          type="button"
          className="ocr-tool-button"
          data-action="copy"
          data-copied={props.copied || undefined}
          aria-label={props.copied ? t('common.feedback.copied') : t('common.action.copy')}
          title={t('common.action.copy')}
          disabled={busyStatus || !text}
          onClick={props.onCopy}
        >
          {props.copied ? <Check size={15} aria-hidden /> : <Copy size={15} aria-hidden />}
        </button>
        <button type="button" className="ocr-tool-button" data-action="translate" aria-label={t('ocr.translate')} title={t('ocr.translate')} disabled={busyStatus || !text} onClick={props.onTranslate}>
          <Languages size={15} aria-hidden />
        </button>
      </div>
    </footer>
  );
}
