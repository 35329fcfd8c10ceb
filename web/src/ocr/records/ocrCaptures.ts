// The OCR history in the client database: one row per kept capture and one
// per recognition of it (per service and language), with the retention rule.
// Only main opens the database; the history PNGs are the host's (delete_ocr_capture).
import { ulid } from 'ulid';
import { getDb } from '../../database/clientDb';
import { invoke } from '../../host';
import { HOST_PROVIDER_PREFIX, parseCapabilityRefKey, parseProviderRefId, WORKFLOW_PROVIDER_PREFIX } from '../../shell/instances/refs';
import { storeGet } from '../../shell/store/settings-store';
import { OCR_SETTINGS } from '../constants';
import type { OcrRegion } from '../types';

export type ProviderSource = 'service-capability' | 'workflow' | 'host';
const PROVIDER_SOURCES: ProviderSource[] = ['service-capability', 'workflow', 'host'];

export interface OcrProviderSnapshot {
  providerRefKey: string;
  providerSource: ProviderSource;
  providerLabel: string | null;
  providerMeta: Record<string, unknown>;
}

export interface OcrCaptureSummary {
  id: string;
  imagePath: string;
  imageWidth: number | null;
  imageHeight: number | null;
  capturedAt: number;
  previewText: string | null;
  resultCount: number;
}

export interface OcrCaptureRecord {
  id: string;
  imagePath: string;
  imageWidth: number | null;
  imageHeight: number | null;
  sourceKind: string | null;
  capturedAt: number;
}

export interface OcrRecognitionResult {
  id: string;
  captureId: string;
  providerRefKey: string;
  providerSource: ProviderSource;
  providerLabel: string | null;
  providerMeta: Record<string, unknown> | null;
  lang: string;
  recognizedText: string | null;
  regions: OcrRegion[] | null;
  elapsedMs: number | null;
  createdAt: number;
}

export interface OcrDateCount {
  date: string;
  count: number;
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

/** What is stored about the service of a result. */
export function ocrProviderSnapshot(serviceId: string, label: string | null, extensionId?: string | null): OcrProviderSnapshot {
  const capability = parseCapabilityRefKey(serviceId);
  if (capability) {
    return {
      providerRefKey: serviceId,
      providerSource: 'service-capability',
      providerLabel: label,
      providerMeta: {
        source: 'service-capability',
        instanceId: capability.ownerId,
        ...(extensionId ? { extensionId } : {}),
        capabilityInstanceRefKey: serviceId,
        capabilityInstanceId: capability.capabilityInstanceId,
      },
    };
  }
  const workflowId = parseProviderRefId(serviceId, WORKFLOW_PROVIDER_PREFIX);
  if (workflowId !== null) {
    return { providerRefKey: serviceId, providerSource: 'workflow', providerLabel: label, providerMeta: { source: 'workflow', workflowId } };
  }
  const providerId = parseProviderRefId(serviceId, HOST_PROVIDER_PREFIX) ?? serviceId;
  return { providerRefKey: serviceId, providerSource: 'host', providerLabel: label, providerMeta: { source: 'host', providerId } };
}

export async function insertOcrCapture(capture: { id: string; imagePath: string; width: number; height: number; sourceKind?: string | null }) {
  await getDb().execute(
    'INSERT INTO ocr_captures (id, image_path, image_width, image_height, source_kind, captured_at) VALUES ($1, $2, $3, $4, $5, $6)',
    [capture.id, capture.imagePath, capture.width, capture.height, capture.sourceKind ?? null, nowSeconds()],
  );
}

export interface UpsertResultInput {
  captureId: string;
  serviceId: string;
  serviceLabel: string | null;
  lang: string;
  text: string | null;
  regions: OcrRegion[] | null | undefined;
  elapsedMs: number | null;
  providerSnapshot?: OcrProviderSnapshot;
  extensionId?: string | null;
  /** The service's read settings the result was made with, kept in the provider metadata. */
  readSettings?: Record<string, unknown>;
}

/** Whether a stored result was read with these settings (a result stored without them never matches settings). */
export function readWithSettings(result: OcrRecognitionResult, settings: Record<string, unknown> | undefined): boolean {
  const stored = result.providerMeta?.readSettings as Record<string, unknown> | undefined;
  if (!settings) return stored === undefined;
  if (!stored || typeof stored !== 'object') return false;
  const keys = new Set([...Object.keys(settings), ...Object.keys(stored)]);
  return [...keys].every((key) => stored[key] === settings[key]);
}

export async function upsertRecognitionResult(input: UpsertResultInput): Promise<void> {
  const snapshot = input.providerSnapshot ?? ocrProviderSnapshot(input.serviceId, input.serviceLabel, input.extensionId);
  if (snapshot.providerRefKey !== input.serviceId) {
    throw new Error(`upsertRecognitionResult: providerSnapshot.providerRefKey "${snapshot.providerRefKey}" does not match serviceId "${input.serviceId}"`);
  }
  try {
    await getDb().execute(
      `INSERT INTO ocr_recognition_results
         (id, capture_id, provider_ref_key, provider_source, provider_label, provider_meta_json, lang, recognized_text, regions_json, elapsed_ms, created_at)
       VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)
       ON CONFLICT (capture_id, provider_ref_key, lang) DO UPDATE SET
         provider_source = excluded.provider_source,
         provider_label = excluded.provider_label,
         provider_meta_json = excluded.provider_meta_json,
         recognized_text = excluded.recognized_text,
         regions_json = excluded.regions_json,
         elapsed_ms = excluded.elapsed_ms`,
      [
        ulid(),
        input.captureId,
        snapshot.providerRefKey,
        snapshot.providerSource,
        snapshot.providerLabel,
        JSON.stringify(input.readSettings ? { ...snapshot.providerMeta, readSettings: input.readSettings } : snapshot.providerMeta),
        input.lang,
        input.text ?? null,
        input.regions && input.regions.length > 0 ? JSON.stringify(input.regions) : null,
        input.elapsedMs ?? null,
        nowSeconds(),
      ],
    );
  } catch (error) {
    if (String(error instanceof Error ? error.message : error).includes('FOREIGN KEY constraint failed')) {
      console.warn(`[ocr-history] upsertRecognitionResult FK failed: no parent row in ocr_captures for captureId=${input.captureId}`, error);
      return;
    }
    throw error;
  }
}

function parseJson(value: unknown, column: string): unknown {
  if (value === null || value === undefined || value === '') return null;
  try {
    return JSON.parse(String(value));
  } catch {
    console.warn(`[ocr-captures] failed to parse ${column}`);
    return null;
  }
}

function resultOf(row: Record<string, unknown>): OcrRecognitionResult {
  const source = row.provider_source as ProviderSource;
  if (!PROVIDER_SOURCES.includes(source)) throw new Error(`ocr-captures: unknown provider_source "${String(row.provider_source)}"`);
  return {
    id: String(row.id),
    captureId: String(row.capture_id),
    providerRefKey: String(row.provider_ref_key),
    providerSource: source,
    providerLabel: (row.provider_label as string | null) ?? null,
    providerMeta: parseJson(row.provider_meta_json, 'provider_meta_json') as Record<string, unknown> | null,
    lang: String(row.lang),
    recognizedText: (row.recognized_text as string | null) ?? null,
    regions: parseJson(row.regions_json, 'regions_json') as OcrRegion[] | null,
    elapsedMs: (row.elapsed_ms as number | null) ?? null,
    createdAt: Number(row.created_at),
  };
}

const RESULT_COLUMNS =
  'id, capture_id, provider_ref_key, provider_source, provider_label, provider_meta_json, lang, recognized_text, regions_json, elapsed_ms, created_at';

export async function getCachedResult(captureId: string, serviceId: string, lang: string): Promise<OcrRecognitionResult | null> {
  const rows = await getDb().select(
    `SELECT ${RESULT_COLUMNS} FROM ocr_recognition_results WHERE capture_id = $1 AND provider_ref_key = $2 AND lang = $3 LIMIT 1`,
    [captureId, serviceId, lang],
  );
  return rows[0] ? resultOf(rows[0]) : null;
}

export async function getResultsByCapture(captureId: string): Promise<OcrRecognitionResult[]> {
  const rows = await getDb().select(
    `SELECT ${RESULT_COLUMNS} FROM ocr_recognition_results WHERE capture_id = $1 ORDER BY created_at ASC, rowid ASC`,
    [captureId],
  );
  return rows.map(resultOf);
}

export async function getOcrCaptureById(id: string): Promise<OcrCaptureRecord | null> {
  const rows = await getDb().select(
    'SELECT id, image_path, image_width, image_height, source_kind, captured_at FROM ocr_captures WHERE id = $1',
    [id],
  );
  const row = rows[0];
  if (!row) return null;
  return {
    id: String(row.id),
    imagePath: String(row.image_path),
    imageWidth: (row.image_width as number | null) ?? null,
    imageHeight: (row.image_height as number | null) ?? null,
    sourceKind: (row.source_kind as string | null) ?? null,
    capturedAt: Number(row.captured_at),
  };
}

/** Epoch seconds of local midnight starting the "YYYY-MM-DD" day. */
export function localMidnightSeconds(date: string): number {
  const [y, m, d] = date.split('-').map(Number);
  return Math.floor(new Date(y, m - 1, d).getTime() / 1000);
}

export interface ListCapturesOptions {
  limit?: number;
  offset?: number;
  date?: string;
  /** Only captures taken before this moment (epoch seconds). */
  before?: number;
}

export async function listOcrCaptures(options: ListCapturesOptions = {}): Promise<OcrCaptureSummary[]> {
  const limit = options.limit ?? 50;
  const offset = options.offset ?? 0;
  const where: string[] = [];
  const values: unknown[] = [];
  if (options.date) {
    const start = localMidnightSeconds(options.date);
    values.push(start, start + 86400);
    where.push('c.captured_at >= $1 AND c.captured_at < $2');
  } else if (typeof options.before === 'number') {
    values.push(options.before);
    where.push('c.captured_at < $1');
  }
  values.push(limit, offset);
  const n = values.length;
  const rows = await getDb().select(
    `SELECT c.id, c.image_path, c.image_width, c.image_height, c.captured_at,
       (SELECT r.recognized_text FROM ocr_recognition_results r WHERE r.capture_id = c.id ORDER BY r.created_at DESC, r.rowid DESC LIMIT 1) AS preview_text,
       (SELECT count(*) FROM ocr_recognition_results r WHERE r.capture_id = c.id) AS result_count
     FROM ocr_captures c
     ${where.length ? `WHERE ${where.join(' AND ')}` : ''}
     ORDER BY c.captured_at DESC, c.rowid DESC
     LIMIT $${n - 1} OFFSET $${n}`,
    values,
  );
  return rows.map((row) => ({
    id: String(row.id),
    imagePath: String(row.image_path),
    imageWidth: (row.image_width as number | null) ?? null,
    imageHeight: (row.image_height as number | null) ?? null,
    capturedAt: Number(row.captured_at),
    previewText: (row.preview_text as string | null) ?? null,
    resultCount: Number(row.result_count ?? 0),
  }));
}

export async function listOcrCaptureDates(): Promise<OcrDateCount[]> {
  const rows = await getDb().select(
    "SELECT strftime('%Y-%m-%d', captured_at, 'unixepoch', 'localtime') AS date, count(*) AS count FROM ocr_captures GROUP BY date ORDER BY date DESC",
  );
  return rows.map((row) => ({ date: String(row.date), count: Number(row.count) }));
}

export async function getOcrCaptureTotal(): Promise<number> {
  const rows = await getDb().select('SELECT count(*) AS n FROM ocr_captures');
  return Number(rows[0]?.n ?? 0);
}

export async function deleteOcrCaptureRecord(id: string): Promise<void> {
  await getDb().execute('DELETE FROM ocr_captures WHERE id = $1', [id]);
}

export async function deleteAllOcrCaptureRecords(): Promise<void> {
  await getDb().execute('DELETE FROM ocr_recognition_results');
  await getDb().execute('DELETE FROM ocr_captures');
}

/** Empties the history: every row, then every history image. Answers how many captures there were. */
export async function clearOcrHistory(): Promise<number> {
  const count = await getOcrCaptureTotal();
  await deleteAllOcrCaptureRecords();
  try {
    await invoke('delete_ocr_capture', { captureId: '__all__' });
  } catch (error) {
    console.warn('[ocr-retention] file cleanup failed:', error);
  }
  return count;
}

/** Applies `ocr.historyRetention`; answers the number of captures removed. */
export async function enforceOcrRetention(): Promise<number> {
  const retention = storeGet(OCR_SETTINGS.historyRetention) ?? 'limited';
  if (retention === 'unlimited') return 0;
  if (retention === 'none') return clearOcrHistory();
  const configured = Number(storeGet(OCR_SETTINGS.historyMaxEntries));
  const max = Number.isFinite(configured) && configured >= 0 ? configured : 200;
  const count = await getOcrCaptureTotal();
  if (count <= max) return 0;
  const rows = await getDb().select('SELECT id FROM ocr_captures ORDER BY captured_at ASC, rowid ASC LIMIT $1', [count - max]);
  const ids = rows.map((row) => String(row.id));
  for (const id of ids) await deleteOcrCaptureRecord(id);
  await Promise.all(ids.map((captureId) => invoke('delete_ocr_capture', { captureId }).catch(() => {})));
  return ids.length;
}
