// The fixed values of a feedback report: sizes, categories, accepted types.

export const USER_REPORT_LIMITS = {
  maxMessageBytes: 32_768,
  maxAttachments: 3,
  maxAttachmentBytes: 5_242_880,
  maxAttachmentTotalBytes: 10_485_760,
  maxDiagnosticsUncompressedBytes: 1_048_576,
  maxDiagnosticsCompressedBytes: 262_144,
  diagnosticsSchemaVersion: 1,
} as const;

export const USER_REPORT_TIMEOUT_MS = 30_000;
export const USER_REPORT_PATH = '/api/v1/user-reports';

export const FEEDBACK_CATEGORIES = ['bug', 'translation_issue', 'feature_request', 'account_payment', 'other'] as const;
export type FeedbackCategory = (typeof FEEDBACK_CATEGORIES)[number];

export const ATTACHMENT_TYPES = ['image/png', 'image/jpeg', 'image/webp'] as const;
export type AttachmentType = (typeof ATTACHMENT_TYPES)[number];
export const ATTACHMENT_ACCEPT = ATTACHMENT_TYPES.join(',');

const utf8 = new TextEncoder();
export function utf8Length(text: string): number {
  return utf8.encode(text).length;
}

export function isAttachmentType(value: string): value is AttachmentType {
  return (ATTACHMENT_TYPES as readonly string[]).includes(value);
}

/** The accepted type of a file: its own MIME type, else its name's ending; null when neither fits. */
export function attachmentTypeOf(mimeType: string, fileName: string): AttachmentType | null {
  const own = mimeType.trim().toLowerCase();
  if (isAttachmentType(own)) return own;
  const name = fileName.toLowerCase();
  if (name.endsWith('.png')) return 'image/png';
  if (name.endsWith('.jpg') || name.endsWith('.jpeg')) return 'image/jpeg';
  if (name.endsWith('.webp')) return 'image/webp';
  return null;
}

export function pastedImageName(type: AttachmentType): string {
  return type === 'image/png' ? 'pasted-image.png' : type === 'image/jpeg' ? 'pasted-image.jpg' : 'pasted-image.webp';
}

/** The message check: null when it can be sent, else the text key of the problem. */
export function messageProblem(message: string): 'feedback.messageRequired' | 'feedback.messageTooLarge' | null {
  const trimmed = message.trim();
  if (trimmed === '') return 'feedback.messageRequired';
  if (utf8Length(trimmed) > USER_REPORT_LIMITS.maxMessageBytes) return 'feedback.messageTooLarge';
  return null;
}
