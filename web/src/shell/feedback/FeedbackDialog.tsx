// The feedback dialog: category, message, up to three screenshots and the
// choice to attach recent logs; sending uploads one report.
import { Loader2, Plus, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ClipboardEvent } from 'react';
import { AppButton, AppCheckbox } from '../components';
import { useAppTranslation } from '../i18n';
import { toast } from '../notify';
import {
  ATTACHMENT_ACCEPT,
  FEEDBACK_CATEGORIES,
  USER_REPORT_LIMITS,
  attachmentTypeOf,
  messageProblem,
  pastedImageName,
  type AttachmentType,
  type FeedbackCategory,
} from './limits';
import { closeFeedbackDialog, useFeedbackDialogStore } from './feedback-store';
import type { UserReportInput, UserReportResponse } from './user-report-service';

export interface Attachment {
  id: string;
  fileName: string;
  contentType: AttachmentType;
  bytes: Uint8Array;
  previewUrl: string;
}

type AttachmentProblem =
  | 'feedback.attachmentTooMany'
  | 'feedback.attachmentUnsupported'
  | 'feedback.attachmentTooLarge'
  | 'feedback.attachmentTotalTooLarge'
  | 'feedback.attachmentsFailed';

class AttachmentStop extends Error {
  constructor(readonly problem: AttachmentProblem) {
    super(problem);
  }
}

let nextAttachmentId = 0;

// Blob.arrayBuffer where the engine has it, a FileReader otherwise.
function readBytes(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

function totalBytes(list: Array<{ bytes: Uint8Array }>): number {
  return list.reduce((sum, a) => sum + a.bytes.length, 0);
}

/** Reads new files into attachments, or stops at the first problem (releasing what it made). */
async function readAttachments(files: File[], existing: Attachment[]): Promise<Attachment[]> {
  if (existing.length + files.length > USER_REPORT_LIMITS.maxAttachments) throw new AttachmentStop('feedback.attachmentTooMany');
  const made: Attachment[] = [];
  try {
    let running = totalBytes(existing);
    for (const file of files) {
      const type = attachmentTypeOf(file.type ?? '', file.name ?? '');
      if (!type) throw new AttachmentStop('feedback.attachmentUnsupported');
      if (file.size > USER_REPORT_LIMITS.maxAttachmentBytes) throw new AttachmentStop('feedback.attachmentTooLarge');
      running += file.size;
      if (running > USER_REPORT_LIMITS.maxAttachmentTotalBytes) throw new AttachmentStop('feedback.attachmentTotalTooLarge');
      let bytes: Uint8Array;
      try {
        bytes = await readBytes(file);
      } catch {
        throw new AttachmentStop('feedback.attachmentsFailed');
      }
      made.push({
        id: `attachment-${++nextAttachmentId}`,
        fileName: (file.name ?? '').trim() || pastedImageName(type),
        contentType: type,
        bytes,
        previewUrl: URL.createObjectURL(file),
      });
    }
    return made;
  } catch (error) {
    for (const a of made) URL.revokeObjectURL(a.previewUrl);
    throw error;
  }
}

/** The image files of a paste: image items first, else recognised files. */
function pastedImages(event: ClipboardEvent): File[] {
  const data = event.clipboardData;
  if (!data) return [];
  const fromItems: File[] = [];
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== 'file' || !item.type.startsWith('image/')) continue;
    const file = item.getAsFile();
    if (file) fromItems.push(file);
  }
  if (fromItems.length > 0) return fromItems;
  return Array.from(data.files ?? []).filter((file) => attachmentTypeOf(file.type, file.name) !== null);
}

export interface FeedbackDialogProps {
  submit: (input: UserReportInput) => Promise<UserReportResponse>;
}

export function FeedbackDialog({ submit }: FeedbackDialogProps) {
  const open = useFeedbackDialogStore((state) => state.open);
  return open ? <FeedbackDialogBody submit={submit} /> : null;
}

// Mounted per opening, so every opening starts from a fresh state.
function FeedbackDialogBody({ submit }: FeedbackDialogProps) {
  const { t } = useAppTranslation();
  const [category, setCategory] = useState<FeedbackCategory>('bug');
  const [message, setMessage] = useState('');
  const [touched, setTouched] = useState(false);
  const [includeDiagnostics, setIncludeDiagnostics] = useState(false);
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [attachmentError, setAttachmentError] = useState<AttachmentProblem | null>(null);
  const [submitError, setSubmitError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const attachmentsRef = useRef<Attachment[]>([]);
  const submittingRef = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);
  attachmentsRef.current = attachments;

  // Preview URLs live as long as the dialog.
  useEffect(() => () => attachmentsRef.current.forEach((a) => URL.revokeObjectURL(a.previewUrl)), []);

  const problem = messageProblem(message);
  const shownProblem = touched ? problem : null;

  const requestClose = useCallback(() => {
    if (!submittingRef.current) closeFeedbackDialog();
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      requestClose();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [requestClose]);

  const addFiles = async (files: File[]) => {
    if (submittingRef.current || files.length === 0) return;
    setAttachmentError(null);
    setSubmitError(null);
    try {
      const added = await readAttachments(files, attachmentsRef.current);
      const current = attachmentsRef.current;
      if (current.length + added.length > USER_REPORT_LIMITS.maxAttachments || totalBytes(current) + totalBytes(added) > USER_REPORT_LIMITS.maxAttachmentTotalBytes) {
        added.forEach((a) => URL.revokeObjectURL(a.previewUrl));
        setAttachmentError(current.length + added.length > USER_REPORT_LIMITS.maxAttachments ? 'feedback.attachmentTooMany' : 'feedback.attachmentTotalTooLarge');
        return;
      }
      setAttachments([...current, ...added]);
    } catch (error) {
      setAttachmentError(error instanceof AttachmentStop ? error.problem : 'feedback.attachmentsFailed');
    }
  };

  const removeAttachment = (id: string) => {
    const removed = attachments.find((a) => a.id === id);
    if (removed) URL.revokeObjectURL(removed.previewUrl);
    setAttachments(attachments.filter((a) => a.id !== id));
    setAttachmentError(null);
  };

  const onPaste = (event: ClipboardEvent) => {
    if (submittingRef.current) return;
    const images = pastedImages(event);
    if (images.length === 0) return;
    event.preventDefault();
    void addFiles(images);
  };

  const send = async () => {
    if (problem) {
      setTouched(true);
      return;
    }
    setSubmitError(null);
    setSubmitting(true);
    submittingRef.current = true;
    try {
      const sentAttachments = attachments.length > 0;
      const response = await submit({
        category,
        message,
        includeDiagnostics,
        attachments: attachments.map(({ fileName, contentType, bytes }) => ({ fileName, contentType, bytes })),
      });
      if (sentAttachments && response.attachments.status !== 'stored') toast.warning(t('feedback.submitSuccessWithoutAttachments'));
      else if (includeDiagnostics && response.diagnostics.status !== 'stored') toast.warning(t('feedback.submitSuccessWithoutDiagnostics'));
      else toast.success(t('feedback.submitSuccess'));
      submittingRef.current = false;
      closeFeedbackDialog();
    } catch (error) {
      console.error('[user-report] feedback submission failed', error);
      // A service that answered is reachable: say what it answered instead of blaming the network.
      const status = (error as { status?: unknown } | null)?.status;
      setSubmitError(typeof status === 'number' ? t('feedback.submitRefused', { status }) : t('feedback.submitError'));
    } finally {
      submittingRef.current = false;
      setSubmitting(false);
    }
  };

  const addDisabled = submitting || attachments.length >= USER_REPORT_LIMITS.maxAttachments;
  return (
    <div className="vl-dialog-overlay" data-no-drag onMouseDown={(event) => event.target === event.currentTarget && requestClose()}>
      <div role="dialog" aria-modal="true" aria-labelledby="feedback-title" className="vl-dialog vl-feedback" onPaste={onPaste}>
        <button type="button" className="vl-feedback__close" aria-label={t('common.action.close')} disabled={submitting} onClick={requestClose}>
          <X size={16} />
        </button>
        <h2 id="feedback-title" className="vl-dialog__title">{t('feedback.dialog.title')}</h2>
        <p className="vl-dialog__description">{t('feedback.dialog.description')}</p>
        <label className="vl-feedback__field">
          <span>{t('feedback.categoryLabel')}</span>
          <select value={category} disabled={submitting} onChange={(event) => setCategory(event.target.value as FeedbackCategory)}>
            {FEEDBACK_CATEGORIES.map((c) => (
              <option key={c} value={c}>
                {t(`feedback.categories.${c}`)}
              </option>
            ))}
          </select>
        </label>
        <div className="vl-feedback__message">
          <label className="vl-feedback__field">
            <span>{t('feedback.messageLabel')}</span>
            <textarea
              value={message}
              rows={6}
              placeholder={t('feedback.messagePlaceholder')}
              aria-invalid={shownProblem ? true : undefined}
              onChange={(event) => {
                setMessage(event.target.value);
                setTouched(true);
                setSubmitError(null);
              }}
              onBlur={() => setTouched(true)}
            />
          </label>
          <div role="group" aria-label={t('feedback.attachmentsLabel')} className="vl-feedback__attachments">
            {attachments.map((a) => (
              <figure key={a.id} className="vl-feedback__thumb">
                <img src={a.previewUrl} alt={t('feedback.attachmentPreviewAlt', { fileName: a.fileName })} />
                <figcaption>{a.fileName}</figcaption>
                <button
                  type="button"
                  aria-label={t('feedback.removeAttachment', { fileName: a.fileName })}
                  disabled={submitting}
                  onClick={() => removeAttachment(a.id)}
                >
                  <X size={12} />
                </button>
              </figure>
            ))}
            {attachments.length === 0 ? (
              <AppButton variant="ghost" size="sm" disabled={addDisabled} onClick={() => fileInput.current?.click()}>
                {t('feedback.attachmentsDescription')}
              </AppButton>
            ) : (
              <button type="button" className="vl-feedback__add-tile" aria-label={t('feedback.addImages')} disabled={addDisabled} onClick={() => fileInput.current?.click()}>
                <Plus size={16} />
              </button>
            )}
            <input
              ref={fileInput}
              type="file"
              hidden
              multiple
              accept={ATTACHMENT_ACCEPT}
              data-testid="feedback-file-input"
              onChange={(event) => {
                const files = Array.from(event.target.files ?? []);
                event.target.value = '';
                void addFiles(files);
              }}
            />
          </div>
        </div>
        {shownProblem && <p role="alert" className="vl-feedback__error">{t(shownProblem)}</p>}
        {attachmentError && <p role="alert" className="vl-feedback__error">{t(attachmentError)}</p>}
        <label className="vl-feedback__diagnostics">
          <AppCheckbox checked={includeDiagnostics} disabled={submitting} onCheckedChange={(checked) => setIncludeDiagnostics(checked === true)} />
          <span>
            <span>{t('feedback.includeDiagnosticsLabel')}</span>
            <small className="vl-muted">{t('feedback.includeDiagnosticsDescription')}</small>
          </span>
        </label>
        {submitError && <p role="alert" className="vl-feedback__error">{submitError}</p>}
        <div className="vl-dialog__actions">
          <AppButton variant="secondary" disabled={submitting} onClick={requestClose}>
            {t('common.action.cancel')}
          </AppButton>
          <AppButton disabled={problem !== null || submitting} onClick={() => void send()}>
            {submitting ? (
              <>
                <Loader2 size={14} className="vl-spin" aria-hidden /> {t('feedback.submitting')}
              </>
            ) : (
              t('feedback.submit')
            )}
          </AppButton>
        </div>
      </div>
    </div>
  );
}
