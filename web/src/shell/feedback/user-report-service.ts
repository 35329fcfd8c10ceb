// Uploads one feedback report to the maker's web service: the message, the
// screenshots, and on request the host's recent log text, redacted and
// gzip-compressed.
import { joinApiUrl } from '../build-settings';
import { redactSecrets } from '../secrets/redactSecrets';
import {
  USER_REPORT_LIMITS,
  USER_REPORT_PATH,
  USER_REPORT_TIMEOUT_MS,
  isAttachmentType,
  type AttachmentType,
  type FeedbackCategory,
} from './limits';

export interface ReportAttachmentInput {
  fileName: string;
  contentType: string;
  bytes: Uint8Array;
}

export interface UserReportInput {
  category: FeedbackCategory;
  message: string;
  includeDiagnostics: boolean;
  attachments: ReportAttachmentInput[];
}

export interface PreparedDiagnostics {
  contentBase64: string;
  compressedByteSize: number;
  uncompressedByteSize: number;
  sha256Hex: string;
}

export interface PreparedAttachment {
  contentBase64: string;
  contentType: AttachmentType;
  byteSize: number;
  sha256Hex: string;
  fileName?: string;
}

export type DiagnosticsStatus =
  | { status: 'not_provided' }
  | { status: 'stored' }
  | { status: 'rejected'; reason: string };

export type AttachmentsStatus =
  | { status: 'not_provided' }
  | { status: 'stored'; count: number }
  | { status: 'rejected'; reason: string };

export interface UserReportResponse {
  ok: true;
  reportId: string;
  diagnostics: DiagnosticsStatus;
  attachments: AttachmentsStatus;
}

export class UserReportServiceError extends Error {
  readonly status?: number;
  constructor(message: string, options: { status?: number; cause?: unknown } = {}) {
    super(message, options.cause === undefined ? undefined : { cause: options.cause });
    this.name = 'UserReportServiceError';
    this.status = options.status;
  }
}

interface BundleSection {
  name: string;
  content: string;
  truncated: boolean;
}

export interface UserReportDeps {
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  appVersion: () => Promise<string>;
  apiBaseUrl: () => string;
  locale: () => string | null | undefined;
  localGet: (key: string) => unknown;
  localSet: (key: string, value: unknown) => Promise<void>;
  randomUUID?: () => string;
  timeoutMs?: number;
}

const DIAGNOSTICS_REASONS = new Set([
  'invalid_base64', 'invalid_hash', 'invalid_gzip', 'invalid_schema', 'too_large_compressed', 'too_large_uncompressed',
  'too_many_events', 'event_too_large', 'r2_store_failed', 'metadata_store_failed',
]);
const ATTACHMENT_REASONS = new Set([
  'invalid_base64', 'invalid_hash', 'invalid_content_type', 'invalid_schema', 'too_many_attachments', 'too_large',
  'total_too_large', 'r2_store_failed', 'metadata_store_failed',
]);
const INSTALL_ID_KEY = 'local.app.anonymousInstallId';
const utf8 = new TextEncoder();

const BASE64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
// Two alphabet characters per 12 bits: one table look-up per half of a group.
const BASE64_PAIRS = Array.from({ length: 4096 }, (_, i) => BASE64_ALPHABET[i >> 6] + BASE64_ALPHABET[i & 63]);

/** Standard Base64 with padding; linear in the size (large screenshots stay quick). */
export function toBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  const whole = bytes.length - (bytes.length % 3);
  let chunk: string[] = [];
  for (let i = 0; i < whole; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    chunk.push(BASE64_PAIRS[n >> 12] + BASE64_PAIRS[n & 4095]);
    if (chunk.length === 8192) {
      parts.push(chunk.join(''));
      chunk = [];
    }
  }
  const rest = bytes.length - whole;
  if (rest === 1) {
    const n = bytes[whole] << 16;
    chunk.push(BASE64_PAIRS[n >> 12] + '==');
  } else if (rest === 2) {
    const n = (bytes[whole] << 16) | (bytes[whole + 1] << 8);
    chunk.push(BASE64_PAIRS[n >> 12] + BASE64_ALPHABET[(n >> 6) & 63] + '=');
  }
  parts.push(chunk.join(''));
  return parts.join('');
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as BufferSource));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

export async function gzip(bytes: Uint8Array): Promise<Uint8Array> {
  const stream = new Blob([bytes as BlobPart]).stream().pipeThrough(new CompressionStream('gzip'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function hasExactKeys(value: Record<string, unknown>, keys: string[]): boolean {
  const own = Object.keys(value);
  return own.length === keys.length && keys.every((k) => Object.prototype.hasOwnProperty.call(value, k));
}

function isDiagnosticsStatus(value: unknown): value is DiagnosticsStatus {
  if (!isObject(value)) return false;
  if (value.status === 'not_provided' || value.status === 'stored') return hasExactKeys(value, ['status']);
  return value.status === 'rejected' && hasExactKeys(value, ['status', 'reason']) && DIAGNOSTICS_REASONS.has(value.reason as string);
}

function isAttachmentsStatus(value: unknown): value is AttachmentsStatus {
  if (!isObject(value)) return false;
  if (value.status === 'not_provided') return hasExactKeys(value, ['status']);
  if (value.status === 'stored') {
    const count = value.count;
    return hasExactKeys(value, ['status', 'count']) && Number.isInteger(count) && (count as number) >= 0 && (count as number) <= 3;
  }
  return value.status === 'rejected' && hasExactKeys(value, ['status', 'reason']) && ATTACHMENT_REASONS.has(value.reason as string);
}

/** True for the only answer shape the report endpoint may give. */
export function isUserReportResponse(value: unknown): value is UserReportResponse {
  return (
    isObject(value) &&
    value.ok === true &&
    typeof value.reportId === 'string' &&
    value.reportId.length > 0 &&
    isDiagnosticsStatus(value.diagnostics) &&
    isAttachmentsStatus(value.attachments)
  );
}

/** The redacted, compressed log text; null whenever it cannot or should not be sent. */
export async function prepareDiagnostics(deps: Pick<UserReportDeps, 'invoke'>): Promise<PreparedDiagnostics | null> {
  try {
    const bundle = await deps.invoke<{ sections: BundleSection[] }>('collect_user_report_bundle');
    const sections = (bundle?.sections ?? [])
      .map((section) => ({
        name: redactSecrets(section.name.trim()),
        content: redactSecrets(section.content),
        truncated: section.truncated,
      }))
      .filter((section) => section.name !== '' && section.content !== '');
    if (sections.length === 0) return null;
    const raw = utf8.encode(JSON.stringify({ schemaVersion: USER_REPORT_LIMITS.diagnosticsSchemaVersion, sections }));
    if (raw.length > USER_REPORT_LIMITS.maxDiagnosticsUncompressedBytes) return null;
    const compressed = await gzip(raw);
    if (compressed.length > USER_REPORT_LIMITS.maxDiagnosticsCompressedBytes) return null;
    return {
      contentBase64: toBase64(compressed),
      compressedByteSize: compressed.length,
      uncompressedByteSize: raw.length,
      sha256Hex: await sha256Hex(compressed),
    };
  } catch (error) {
    console.warn('[user-report] failed to prepare diagnostics; submitting feedback without logs', error);
    return null;
  }
}

export async function prepareAttachments(attachments: ReportAttachmentInput[]): Promise<PreparedAttachment[] | null> {
  if (attachments.length === 0) return null;
  if (attachments.length > USER_REPORT_LIMITS.maxAttachments) throw new UserReportServiceError('Too many user report attachments.');
  let total = 0;
  for (const attachment of attachments) {
    if (!isAttachmentType(attachment.contentType)) throw new UserReportServiceError('Unsupported user report attachment type.');
    if (attachment.bytes.length > USER_REPORT_LIMITS.maxAttachmentBytes) throw new UserReportServiceError('User report attachment is too large.');
    total += attachment.bytes.length;
    if (total > USER_REPORT_LIMITS.maxAttachmentTotalBytes) throw new UserReportServiceError('User report attachments are too large.');
  }
  const prepared: PreparedAttachment[] = [];
  for (const attachment of attachments) {
    const fileName = Array.from(redactSecrets(attachment.fileName.trim())).slice(0, 160).join('');
    prepared.push({
      contentBase64: toBase64(attachment.bytes),
      contentType: attachment.contentType as AttachmentType,
      byteSize: attachment.bytes.length,
      sha256Hex: await sha256Hex(attachment.bytes),
      ...(fileName ? { fileName } : {}),
    });
  }
  return prepared;
}

export async function anonymousInstallId(deps: Pick<UserReportDeps, 'localGet' | 'localSet' | 'randomUUID'>): Promise<string> {
  const stored = deps.localGet(INSTALL_ID_KEY);
  if (typeof stored === 'string' && stored.trim() !== '') return stored;
  const id = (deps.randomUUID ?? (() => crypto.randomUUID()))();
  try {
    await deps.localSet(INSTALL_ID_KEY, id);
  } catch (error) {
    console.warn('[user-report] failed to persist anonymous install id; using transient id', error);
  }
  return id;
}

export async function submitUserReport(input: UserReportInput, deps: UserReportDeps): Promise<UserReportResponse> {
  const controller = new AbortController();
  let timedOut = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const [appVersion, installId, diagnostics, attachments] = await Promise.all([
      deps.appVersion(),
      anonymousInstallId(deps),
      input.includeDiagnostics ? prepareDiagnostics(deps) : Promise.resolve(null),
      prepareAttachments(input.attachments),
    ]);
    const url = joinApiUrl(deps.apiBaseUrl(), USER_REPORT_PATH);
    const body = {
      category: input.category,
      message: input.message.trim(),
      appVersion,
      platform: 'linux',
      locale: deps.locale() || 'en',
      anonymousInstallId: installId,
      ...(diagnostics ? { diagnostics } : {}),
      ...(attachments ? { attachments } : {}),
    };
    timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, deps.timeoutMs ?? USER_REPORT_TIMEOUT_MS);
    const response = await deps.fetch(url, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
      signal: controller.signal,
    });
    const text = await response.text();
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch (cause) {
      throw new UserReportServiceError('User report API returned invalid JSON.', { status: response.status, cause });
    }
    if (!response.ok) throw new UserReportServiceError(`User report upload failed with HTTP ${response.status}.`, { status: response.status });
    if (!isUserReportResponse(parsed)) throw new UserReportServiceError('User report API response shape is invalid.', { status: response.status });
    return parsed;
  } catch (error) {
    if (error instanceof UserReportServiceError) throw error;
    throw new UserReportServiceError(timedOut ? 'User report upload timed out.' : 'User report upload failed.', { cause: error });
  } finally {
    if (timer !== undefined) clearTimeout(timer);
  }
}
