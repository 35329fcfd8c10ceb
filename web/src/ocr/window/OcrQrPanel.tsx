// The QR codes found in the image, numbered in store order, each with copy
// and (for web links) open-in-browser.
import { Copy, ExternalLink } from 'lucide-react';
import { invoke } from '../../host';
import { isHttpUrl } from '../../screenshot/qr-detect';
import { openExternalUrl } from '../../shell/external-url';
import { useAppTranslation } from '../../shell/i18n';
import { toast } from '../../shell/notify/toast';
import { recordOwnWrite } from '../../shell/components/clipboard';
import type { QrCodeResult } from '../types';

/** A content that parses as a URL, split around its host so the host can stand out. */
export function splitAroundHost(content: string): { before: string; host: string; after: string } | null {
  let host: string;
  try {
    host = new URL(content.trim()).hostname;
  } catch {
    return null;
  }
  if (!host) return null;
  const at = content.toLowerCase().indexOf(host.toLowerCase());
  if (at < 0) return null;
  return { before: content.slice(0, at), host: content.slice(at, at + host.length), after: content.slice(at + host.length) };
}

export async function copyQrContent(content: string, texts: { copied: string; copyFailed: string }): Promise<void> {
  try {
    recordOwnWrite(content);
    await invoke('write_clipboard', { text: content });
    toast.success(texts.copied);
  } catch (error) {
    console.error('[ocr] copy QR failed:', error);
    toast.error(texts.copyFailed);
  }
}

export async function openQrContent(content: string, errorText: string): Promise<void> {
  try {
    await openExternalUrl(content);
  } catch (error) {
    console.error('[ocr] open QR url failed:', error);
    toast.error(errorText);
  }
}

function QrContent({ content }: { content: string }) {
  const parts = splitAroundHost(content);
  if (!parts) return <span className="ocr-qr__content">{content}</span>;
  return (
    <span className="ocr-qr__content">
      {parts.before}
      <strong>{parts.host}</strong>
      {parts.after}
    </span>
  );
}

export function OcrQrPanel({ codes }: { codes: QrCodeResult[] | null }) {
  const { t } = useAppTranslation();
  if (!codes || codes.length === 0) return null;
  const copyTexts = { copied: t('common.action.copy'), copyFailed: t('common.feedback.copyFailed') };
  return (
    <section className="ocr-qr" data-product-surface="ocr-qr-panel" aria-label={t('ocr.qr.title', { count: codes.length })}>
      <h3 className="ocr-qr__title">{t('ocr.qr.title', { count: codes.length })}</h3>
      <ol className="ocr-qr__list">
        {codes.map((code, index) => (
          <li key={index} className="ocr-qr__row">
            <span className="ocr-qr__number">{index + 1}.</span>
            <QrContent content={code.content} />
            <span className="ocr-qr__actions">
              <button type="button" className="ocr-tool-button" aria-label={t('common.action.copy')} title={t('common.action.copy')} onClick={() => void copyQrContent(code.content, copyTexts)}>
                <Copy size={13} aria-hidden />
              </button>
              {isHttpUrl(code.content) && (
                <button
                  type="button"
                  className="ocr-tool-button"
                  aria-label={t('ocr.qr.openInBrowser')}
                  title={t('ocr.qr.openInBrowser')}
                  onClick={() => void openQrContent(code.content, t('common.feedback.error'))}
                >
                  <ExternalLink size={13} aria-hidden />
                </button>
              )}
            </span>
          </li>
        ))}
      </ol>
    </section>
  );
}
