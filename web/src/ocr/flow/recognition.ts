// Recognition of captures and re-recognition of shown images: the chosen
// service under a time-out and its usage conditions, the result into the OCR
// store (and so the OCR window), the history and the clipboard.
import i18next from 'i18next';
import { commandBus } from '../../command-bus';
import { emitTo, invoke } from '../../host';
import { windowByLabel } from '../../host/window';
import { toast } from '../../shell/notify/toast';
import { storeGet } from '../../shell/store/settings-store';
import { lightClean } from '../../translation-engine/textCleanup';
import { durationBucket } from '../../translation-engine/analytics';
import { ocrConstants, OCR_SETTINGS } from '../constants';
import { isOcrSupportedImagePath } from '../import/paths';
import * as records from '../records/ocrCaptures';
import { recognizeRegistry, resolveServiceAndLang, type OcrService } from '../registry';
import { allocateSessionId } from '../../screenshot/session-ids';
import { applyToLocalStore, createCaptureId, dispatchOcrBridgePayload } from '../store/bridge';
import { useOcrStore } from '../store/ocrStore';
import type { OcrRecognizeOutcome, OcrRegion } from '../types';
import { currentCaptureSession, type OcrCaptureSession } from './captureSession';
import { normalizeOcrError, OcrTimeoutError } from './errors';
import { detectQrCodes } from '../../screenshot/qr-detect';
import { checkOcrUsageConditions, recordOcrUsage } from './usage';

const text = (key: string, fallback: string, options: Record<string, unknown> = {}) => {
  const value = i18next.t(key, { defaultValue: fallback, ...options });
  return typeof value === 'string' && value !== key ? value : fallback;
};

const retentionKeeps = () => (storeGet(OCR_SETTINGS.historyRetention) ?? 'limited') !== 'none';

/** The text a service's outcome stands for: the built-in engine's as it is, an extension's cleaned. */
export function outcomeText(service: Pick<OcrService, 'source'>, outcome: OcrRecognizeOutcome | null | undefined): string {
  const raw = typeof outcome?.text === 'string' ? outcome.text : '';
  return service.source === 'native' ? raw : lightClean(raw);
}

/** Races the service against the recognition time-out; the timer is cleared either way. */
export async function runWithTimeout<T>(work: Promise<T>, timeoutMs = ocrConstants.RECOGNIZE_TIMEOUT_MS): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new OcrTimeoutError(timeoutMs)), timeoutMs);
  });
  try {
    return await Promise.race([work, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export function trackOcrCompleted(session: Pick<OcrCaptureSession, 'mode' | 'startedAt'>, result: string, extras: { durationMs?: number; errorType?: string } = {}): void {
  const duration = Math.max(0, Math.round(extras.durationMs ?? performance.now() - session.startedAt));
  const props: Record<string, unknown> = {
    duration_bucket: durationBucket(duration),
    duration_ms: duration,
    has_usable_result: result === 'success',
    ocr_mode: session.mode,
    result_bucket: result,
    terminal_reason: result === 'canceled' ? 'canceled' : 'completed',
  };
  if (extras.errorType) props.error_type = extras.errorType;
  commandBus.execute('analytics.track', { event: 'ocr_completed', props }).catch(() => {});
}

export async function requestOcrWindowHydrate(): Promise<void> {
  await emitTo(ocrConstants.WINDOW_LABEL, ocrConstants.EVENT_HYDRATE, {}).catch((error) => console.warn('[ocr] emit hydrate failed:', error));
}

const openPanelFailed = () => toast.error(text('ocr.openPanelFailed', 'Failed to open in the OCR panel. Try again.'));

export async function ensureOcrWindowShown(): Promise<void> {
  try {
    await invoke('show_ocr_window');
    await requestOcrWindowHydrate();
  } catch (error) {
    console.error('[ocr] ensureOcrWindowShown failed:', error);
    openPanelFailed();
  }
}

export async function showOcrWindowWithImage(o: {
  sessionId: number;
  captureId: string;
  imagePath: string;
  width: number;
  height: number;
  serviceId: string;
  lang: string;
  noService?: boolean;
}): Promise<void> {
  try {
    void dispatchOcrBridgePayload({
      action: 'beginCapture',
      sessionId: o.sessionId,
      args: { imagePath: o.imagePath, width: o.width, height: o.height, serviceId: o.noService ? '' : o.serviceId, lang: o.lang, captureId: o.captureId, sourceKind: 'screenshot' },
    });
    if (o.noService) void dispatchOcrBridgePayload({ action: 'setNoService', sessionId: o.sessionId, args: {} });
    await invoke('show_ocr_window');
    await requestOcrWindowHydrate();
  } catch (error) {
    console.error('[ocr] failed to show OCR window:', error);
    openPanelFailed();
  }
}

export async function maybeAutoCopy(value: string, suppress = false): Promise<void> {
  if (!value || suppress || storeGet(OCR_SETTINGS.autoCopy) !== true) return;
  try {
    await invoke('write_clipboard', { text: value });
    toast.success(text('ocr.autoCopied', `Copied result (${value.length} chars)`, { count: value.length }));
  } catch (error) {
    console.error('[ocr] auto-copy failed:', error);
    toast.error(text('ocr.autoCopyFailed', 'Failed to copy result to clipboard'));
  }
}

export interface PersistInput {
  captureId: string;
  srcPath: string;
  text: string;
  serviceId: string;
  serviceLabel: string;
  lang: string;
  width: number;
  height: number;
  regions: OcrRegion[] | null;
  elapsedMs: number | null;
  sourceKind?: string;
  extensionId?: string | null;
  readSettings?: Record<string, unknown>;
}

/** Copies the image into the history and records it with its result; failures only log. */
export async function persistCapture(p: PersistInput): Promise<boolean> {
  try {
    const savedPath = await invoke<string>('copy_to_ocr_history', { srcPath: p.srcPath, captureId: p.captureId });
    await records.insertOcrCapture({ id: p.captureId, imagePath: savedPath, width: p.width, height: p.height, sourceKind: p.sourceKind ?? 'screenshot' });
    await records.upsertRecognitionResult({
      captureId: p.captureId,
      serviceId: p.serviceId,
      serviceLabel: p.serviceLabel,
      lang: p.lang,
      text: p.text,
      regions: p.regions,
      elapsedMs: p.elapsedMs,
      extensionId: p.extensionId,
      readSettings: p.readSettings,
    });
    console.info(`[ocr-history] persisted ${p.captureId} → ${savedPath}`);
    const removed = await records.enforceOcrRetention();
    if (removed > 0) console.info(`[ocr-history] enforced retention: deleted ${removed} old captures`);
    return true;
  } catch (error) {
    console.warn('[ocr-history] persist failed:', error);
    return false;
  }
}

const mark = (session: OcrCaptureSession, label: string) =>
  console.info(`[ocr-timing] [${session.id}] ${label}: +${Math.round(performance.now() - session.startedAt)}ms`);

export const isCurrentCapture = (sessionId: number) => currentCaptureSession()?.id === sessionId;

export interface RunRecognizeHooks {
  /** The capture flow's session timings ("ocr" kind). */
  recordSessionTiming?(sessionId: number, kind: 'ocr', ms: number, detail: string): void;
}

/** Recognises a finished capture of `session` and hands the result to the OCR window or the waiting caller. */
export async function runRecognize(
  session: OcrCaptureSession,
  service: OcrService,
  imagePath: string,
  lang: string,
  hooks: RunRecognizeHooks = {},
): Promise<void> {
  const sessionId = session.id;
  const mode = session.mode;
  if (service.source === 'extension' && !checkOcrUsageConditions(service.id, 'screenshot')) {
    trackOcrCompleted(session, 'unavailable', { errorType: 'conditions_failed' });
    if (mode === 'capture-only') session.rejectText?.(new Error('ocr.error.conditionsFailed'));
    else {
      void dispatchOcrBridgePayload({ action: 'setRecognizeError', sessionId, args: { error: { kind: 'conditions_failed' }, elapsedMs: null, fromCache: false } });
      await ensureOcrWindowShown();
    }
    return;
  }
  const started = performance.now();
  const readSettings = service.readSettings?.();
  try {
    const outcome = await runWithTimeout(service.run(imagePath, lang));
    const elapsed = performance.now() - started;
    const value = outcomeText(service, outcome);
    const regions = outcome?.regions ?? null;
    console.info(`[ocr-timing] [${sessionId}] recognize.run (${service.id}): ${Math.round(elapsed)}ms`);
    hooks.recordSessionTiming?.(sessionId, 'ocr', elapsed, `${value.length}ch via ${service.id}`);
    if (session.captureId && retentionKeeps()) {
      void persistCapture({
        captureId: session.captureId,
        srcPath: imagePath,
        text: value,
        serviceId: service.id,
        serviceLabel: service.name || service.id,
        lang,
        width: session.cropWidth ?? 0,
        height: session.cropHeight ?? 0,
        regions,
        elapsedMs: Math.round(elapsed),
        readSettings,
      });
    }
    if (!isCurrentCapture(sessionId)) {
      console.info(`[ocr-timing] [${sessionId}] recognize result dropped (session expired)`);
      return;
    }
    mark(session, 'recognize_done');
    console.info(`[ocr-timing] [${sessionId}] === TOTAL recognize flow: ${Math.round(performance.now() - session.startedAt)}ms ===`);
    void dispatchOcrBridgePayload({ action: 'setRecognizeResult', sessionId, args: { text: value, regions, elapsedMs: Math.round(elapsed), fromCache: false } });
    if (service.source === 'extension') void recordOcrUsage(service.id).catch((error) => console.warn('[ocr] record usage failed:', error));
    if (mode === 'ocr') {
      const before = performance.now();
      await ensureOcrWindowShown();
      mark(session, 'ocr_window_shown');
      console.info(`[ocr-timing] [${sessionId}] ocr_window_show=${Math.round(performance.now() - before)}ms`);
    } else session.resolveCapture?.({ kind: 'success', text: value });
    trackOcrCompleted(session, value.trim() ? 'success' : 'no_result');
    await maybeAutoCopy(value, session.suppressAutoCopy === true);
  } catch (error) {
    const elapsed = performance.now() - started;
    hooks.recordSessionTiming?.(sessionId, 'ocr', elapsed, 'error');
    if (!isCurrentCapture(sessionId)) return;
    console.error('[ocr] recognize failed:', error);
    const info = normalizeOcrError(error);
    trackOcrCompleted(session, 'failed', { durationMs: elapsed, errorType: info.kind });
    void dispatchOcrBridgePayload({ action: 'setRecognizeError', sessionId, args: { error: info, elapsedMs: Math.round(elapsed), fromCache: false } });
    if (mode === 'capture-only') {
      const message = 'message' in info ? info.message : 'OCR recognize failed';
      session.rejectText?.(error instanceof Error ? error : new Error(message || 'OCR recognize failed'));
    } else await ensureOcrWindowShown();
  }
}

export interface ReRecognizeArgs {
  serviceId: string;
  imagePath: string;
  lang: string;
  captureId?: string | null;
  forceRefresh?: boolean;
}

export interface ReRecognizeReply {
  text: string;
  regions: OcrRegion[] | null;
  elapsedMs: number;
  fromCache: boolean;
}

/** `ocr.reRecognize` in main: the stored result when there is one, else a fresh recognition. */
export async function reRecognizeInMain(args: ReRecognizeArgs): Promise<ReRecognizeReply> {
  const captureId = args.captureId ?? null;
  const keeps = retentionKeeps();
  const service = recognizeRegistry.getById(args.serviceId);
  // A stored result counts only when it was read with the settings in force now (text joining, for one).
  const readSettings = service?.readSettings?.();
  if (captureId && keeps && !args.forceRefresh) {
    const cached = await records.getCachedResult(captureId, args.serviceId, args.lang);
    if (cached && records.readWithSettings(cached, readSettings)) {
      return { text: cached.recognizedText ?? '', regions: cached.regions, elapsedMs: cached.elapsedMs ?? 0, fromCache: true };
    }
  }
  if (!service) throw new Error(`OCR service not found: ${args.serviceId}`);
  const started = performance.now();
  const outcome = await service.run(args.imagePath, args.lang);
  const elapsedMs = Math.round(performance.now() - started);
  const value = outcomeText(service, outcome);
  const regions = outcome?.regions ?? null;
  if (captureId && keeps) {
    void records
      .upsertRecognitionResult({ captureId, serviceId: service.id, serviceLabel: service.name, lang: args.lang, text: value, regions, elapsedMs, readSettings })
      .catch((error) => console.warn('[ocr] reRecognize: failed to persist result:', error));
  }
  return { text: value, regions, elapsedMs, fromCache: false };
}

// Re-recognition sessions of this window; only the newest one may change the store.
let currentReRecognizeSession = 0;

/** In the OCR window: recognises the shown image again with the store's service and language. */
export async function reRecognize(options: { forceRefresh?: boolean } = {}): Promise<void> {
  const s = useOcrStore.getState();
  const entry = s.selectedCaptureIndex >= 0 ? s.captures[s.selectedCaptureIndex] : undefined;
  const imagePath = entry?.imagePath ?? s.imagePath;
  const serviceId = s.currentServiceId;
  if (!imagePath || !serviceId) {
    console.info('[ocr] reRecognize: no image or service');
    return;
  }
  const captureId = entry?.captureId ?? s.currentCaptureId ?? null;
  const sessionId = allocateSessionId();
  currentReRecognizeSession = sessionId;
  s.beginReRecognize();
  try {
    const reply = (await commandBus.execute('ocr.reRecognize', {
      serviceId,
      imagePath,
      lang: s.currentLang,
      captureId,
      forceRefresh: options.forceRefresh === true,
    })) as ReRecognizeReply;
    if (currentReRecognizeSession !== sessionId) return;
    useOcrStore.getState().setRecognizeResult(reply.text, reply.regions, reply.elapsedMs, reply.fromCache);
    await maybeAutoCopy(reply.text);
  } catch (error) {
    if (currentReRecognizeSession !== sessionId) return;
    useOcrStore.getState().setRecognizeError(normalizeOcrError(error));
  }
}

/** Waits until the OCR window's page answers, probing every 100 ms. */
export async function waitForOcrWindowReady(attempts = 50, intervalMs = 100): Promise<void> {
  for (let i = 0; i < attempts; i += 1) {
    const started = Date.now();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ready = await Promise.race([
      commandBus.execute('ocr.getState').then(
        () => true,
        () => false,
      ),
      new Promise<boolean>((resolve) => {
        timer = setTimeout(() => resolve(false), intervalMs);
      }),
    ]);
    clearTimeout(timer);
    if (ready) return;
    const rest = intervalMs - (Date.now() - started);
    if (rest > 0) await new Promise((resolve) => setTimeout(resolve, rest));
  }
  throw new Error('OCR window is not ready');
}

/** Whether the OCR window exists: asking about a window that does not exist fails. */
async function ocrWindowExists(): Promise<boolean> {
  return windowByLabel(ocrConstants.WINDOW_LABEL)
    .isVisible()
    .then(
      () => true,
      () => false,
    );
}

/** `ocr.restoreCapture`: reopens a history capture in the OCR window with its earliest result. */
export async function restoreCapture(args: { captureId?: unknown }): Promise<void> {
  const captureId = typeof args?.captureId === 'string' ? args.captureId : '';
  const capture = captureId ? await records.getOcrCaptureById(captureId) : null;
  if (!capture) {
    console.warn('[ocr] restoreCapture: capture not found');
    return;
  }
  const [first] = await records.getResultsByCapture(captureId);
  const sessionId = allocateSessionId();
  const existed = await ocrWindowExists();
  await invoke('ensure_ocr_window');
  const payloads = [
    {
      action: 'beginCapture' as const,
      sessionId,
      args: {
        imagePath: capture.imagePath,
        width: capture.imageWidth ?? 0,
        height: capture.imageHeight ?? 0,
        serviceId: first?.providerRefKey ?? '',
        lang: first?.lang ?? 'auto',
        captureId,
        sourceKind: capture.sourceKind ?? 'screenshot',
      },
    },
    ...(first
      ? [{ action: 'setRecognizeResult' as const, sessionId, args: { text: first.recognizedText ?? '', regions: first.regions, elapsedMs: first.elapsedMs, fromCache: true } }]
      : []),
  ];
  for (const payload of payloads) applyToLocalStore(payload);
  if (existed) {
    try {
      for (const payload of payloads) await commandBus.execute('ocr.syncStore', payload);
    } catch (error) {
      console.error('[ocr] restoreCapture: syncStore failed on running window:', error);
      openPanelFailed();
      return;
    }
  } else {
    try {
      await waitForOcrWindowReady();
    } catch {
      console.warn('[ocr] restoreCapture: window not ready after 5s, showing anyway (may flash)');
    }
  }
  await invoke('show_ocr_window');
}

/** `ocr.debugRecognizeImage`: recognises a file for diagnostics. */
export async function debugRecognizeImage(
  input: { imagePath?: unknown; serviceId?: unknown; lang?: unknown },
  readImageSize: (path: string) => Promise<{ width: number; height: number }>,
) {
  const imagePath = typeof input.imagePath === 'string' ? input.imagePath.trim() : '';
  if (!imagePath) throw new Error('imagePath is required');
  if (!isOcrSupportedImagePath(imagePath)) throw new Error(`Unsupported OCR image path: ${imagePath}`);
  const { service, lang } = resolveServiceAndLang({
    overrideServiceId: typeof input.serviceId === 'string' ? input.serviceId : null,
    overrideLang: typeof input.lang === 'string' ? input.lang : null,
    globalLang: storeGet<string>(OCR_SETTINGS.language) ?? 'auto',
    getById: (id) => recognizeRegistry.getById(id),
    getDefault: (id) => recognizeRegistry.getDefault(id),
  });
  if (!service) throw new Error('OCR service not found');
  const size = await readImageSize(imagePath);
  let t = performance.now();
  const outcome = await service.run(imagePath, lang);
  const elapsedMs = Math.round(performance.now() - t);
  t = performance.now();
  const qrCodes = await detectQrCodes(imagePath);
  return {
    imagePath,
    imageWidth: size.width,
    imageHeight: size.height,
    serviceId: service.id,
    lang,
    text: outcomeText(service, outcome),
    regions: outcome?.regions ?? null,
    qrCodes,
    elapsedMs,
    qrElapsedMs: Math.round(performance.now() - t),
  };
}

export { createCaptureId };
