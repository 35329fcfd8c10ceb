// The result column's main part: the empty state without services, the
// recognizing label, the error with its details, or the editable text.
import { ErrorCopyButton } from '../../shell/notify/ErrorCopyButton';
import { useOcrStore } from '../store/ocrStore';
import { describeOcrError } from './labels';

type T = (key: string, options?: Record<string, unknown>) => string;

export function OcrTextResult({ t, noServiceAction }: { t: T; noServiceAction: () => void }) {
  const status = useOcrStore((s) => s.status);
  const text = useOcrStore((s) => s.text);
  const error = useOcrStore((s) => s.recognizeError);
  const setText = useOcrStore((s) => s.setText);

  if (status === 'noService') {
    return (
      <div className="ocr-text-result ocr-empty" data-product-surface="ocr-text-result">
        <p>{t('ocr.noServiceMessage')}</p>
        <button type="button" className="ocr-primary-button" onClick={noServiceAction}>
          {t('ocr.noServiceButton')}
        </button>
      </div>
    );
  }
  if (status === 'recognizing' || (status === 'idle' && !text)) {
    return (
      <div className="ocr-text-result ocr-centred" data-product-surface="ocr-text-result">
        <p className="ocr-recognizing">{t('ocr.recognizing')}</p>
      </div>
    );
  }
  if (status === 'error' && error) {
    const shown = describeOcrError(error, t);
    return (
      <div className="ocr-text-result ocr-error" data-product-surface="ocr-text-result" role="alert">
        <p className="ocr-error__message">{shown.message}</p>
        {shown.details && <pre className="ocr-error__details">{shown.details}</pre>}
        <ErrorCopyButton copyText={shown.copyText} />
      </div>
    );
  }
  if (status === 'done' && !text) {
    return (
      <div className="ocr-text-result ocr-centred" data-product-surface="ocr-text-result">
        <p className="ocr-muted">{t('ocr.noTextRecognized')}</p>
      </div>
    );
  }
  return (
    <div className="ocr-text-result" data-product-surface="ocr-text-result">
      <textarea data-testid="ocr-text" className="ocr-textarea" value={text ?? ''} placeholder={t('ocr.noTextRecognized')} spellCheck={false} onChange={(e) => setText(e.target.value)} />
    </div>
  );
}
