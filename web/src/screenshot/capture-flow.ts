// The conductor of a screenshot capture in the main window: starts a
// session on the host with the configured overlay, waits for the host's
// capture events, and hands a finished capture to recognition and QR
// detection. Session ids make late events and results harmless.
import { ulid } from 'ulid';
import {
  EVENT_CAPTURE_CANCEL,
  EVENT_CAPTURE_DONE,
  type CaptureCancelPayload,
  type CaptureDonePayload,
  type ScreenshotOverlayStart,
} from './constants';
import type { QrCodeResult } from './qr-detect';
import { allocateSessionId } from './session-ids';
import type { ScreenshotOverlayProvider } from './screenshot-overlay-provider';

export type CaptureMode = 'ocr' | 'capture-only';
export type CaptureResult = { kind: 'cancelled' } | { kind: 'success'; text: string };

export interface CaptureSession {
  id: number;
  mode: CaptureMode;
  startedAt: number;
  captureId: string;
  resolveCapture?: (result: CaptureResult) => void;
  rejectText?: (error: Error) => void;
  overrideServiceId?: string;
  overrideLang?: string;
  suppressAutoCopy?: boolean;
  terminalAccepted?: boolean;
  cropWidth?: number;
  cropHeight?: number;
}

export interface StartOptions {
  mode: CaptureMode;
  resolveCapture?: (result: CaptureResult) => void;
  rejectText?: (error: Error) => void;
  overrideServiceId?: string;
  overrideLang?: string;
  prewarmDisplay?: boolean;
  suppressAutoCopy?: boolean;
}

/** The recognition side of a finished capture; the OCR flow fills it in. */
export interface CaptureHandoff {
  resolveServiceAndLang(input: {
    overrideServiceId?: string;
    overrideLang?: string;
    settingLang: string;
  }): Promise<{ service: { id: string } | null; lang: string; warnings: string[] }>;
  beginCapture(input: {
    sessionId: number;
    imagePath: string;
    width: number;
    height: number;
    serviceId: string;
    lang: string;
    captureId: string;
    sourceKind: 'screenshot';
  }): void;
  runRecognize(session: CaptureSession, input: { imagePath: string; serviceId: string; lang: string }): Promise<void>;
  /** Shows the OCR window on the capture that just began, while it is recognised. */
  showRecognizing?(session: CaptureSession): Promise<void>;
  showEmptyState?(session: CaptureSession, imagePath: string): Promise<void>;
  setQrResult?(sessionId: number, codes: QrCodeResult[]): void;
}

export interface CaptureFlowDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (event: { payload: T }) => void): Promise<() => void>;
  ocrEnabled(): boolean;
  ocrLanguage(): string;
  readProvider(): ScreenshotOverlayProvider;
  recordLastCapture(reply: ScreenshotOverlayStart): void;
  markShortcutsPaused(): void;
  clearShortcutsPaused(): void;
  track(event: string, props: Record<string, unknown>): Promise<unknown>;
  toastError(message: string): void;
  permissionGuide(message: string): void;
  t(key: string, options?: Record<string, unknown>): string;
  detectQrCodes(path: string): Promise<QrCodeResult[]>;
  now(): number;
  handoff(): CaptureHandoff | null;
}

const ERROR_TYPES = [
  'capture_failed',
  'conditions_failed',
  'extension_error',
  'file_read_failed',
  'lang_pack_missing',
  'no_service',
  'recognize_failed',
  'recognize_timeout',
];

export function durationBucket(ms: number): string {
  if (ms < 1000) return 'lt_1s';
  if (ms < 3000) return '1s_3s';
  if (ms < 10000) return '3s_10s';
  if (ms < 30000) return '10s_30s';
  return '30s_plus';
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class CaptureFlow {
  currentSession: CaptureSession | null = null;
  completeListener: (() => void) | null = null;
  cancelListener: (() => void) | null = null;
  listenersInstalled = false;
  inProgress = false;
  sessionTimings = new Map<number, { ocrMs?: number; ocrDetail?: string; qrMs?: number; qrDetail?: string }>();

  constructor(private readonly deps: CaptureFlowDeps) {}

  private mark(session: CaptureSession, label: string): void {
    console.info(`[ocr-timing] [${session.id}] ${label}: +${Math.round(this.deps.now() - session.startedAt)}ms`);
  }

  private keyError(key: string, name?: string): Error {
    const error = new Error(this.deps.t(key));
    if (name) error.name = name;
    return error;
  }

  async start(options: StartOptions): Promise<void> {
    if (!this.deps.ocrEnabled()) {
      options.rejectText?.(this.keyError('ocr.error.disabled', 'OcrDisabledError'));
      return;
    }
    if (this.inProgress) {
      console.info('[ocr-timing] start() ignored — previous capture still in progress');
      options.rejectText?.(this.keyError('ocr.error.captureInProgress'));
      return;
    }
    this.inProgress = true;
    const session: CaptureSession = {
      id: allocateSessionId(),
      mode: options.mode,
      startedAt: this.deps.now(),
      captureId: ulid(),
      resolveCapture: options.resolveCapture,
      rejectText: options.rejectText,
      overrideServiceId: options.overrideServiceId,
      overrideLang: options.overrideLang,
      suppressAutoCopy: options.suppressAutoCopy,
    };
    const previous = this.currentSession;
    if (previous?.mode === 'capture-only' && previous.rejectText) previous.rejectText(new Error('capture superseded by new capture'));
    this.currentSession = session;
    console.info(`[ocr-timing] [${session.id}] === capture-flow.start mode=${session.mode} ===`);
    this.deps.track('ocr_triggered', { ocr_mode: session.mode }).catch(() => {});
    try {
      await this.installListeners();
    } catch (error) {
      this.inProgress = false;
      throw error;
    }
    this.mark(session, 'listeners_installed');
    let paused = false;
    try {
      const provider = this.deps.readProvider();
      this.deps.markShortcutsPaused();
      paused = true;
      const reply = await this.deps.invoke<ScreenshotOverlayStart>('start_screenshot_overlay', { sessionId: session.id, provider });
      this.deps.recordLastCapture(reply);
      this.mark(
        session,
        `invoke_start_screenshot_overlay_done requested=${reply.requestedProvider} effective=${reply.effectiveProvider} actual=${reply.actualProvider} fallback=${reply.fallbackReason ?? 'none'}`,
      );
      if (this.currentSession !== session) {
        this.mark(session, 'skip_ocr_window_prewarm_stale_session');
        return;
      }
      if (session.mode === 'ocr' || options.prewarmDisplay) {
        this.deps.invoke('ensure_ocr_window').catch((error) => console.warn('[ocr] ensure OCR window prewarm failed:', error));
      }
    } catch (error) {
      if (paused) this.deps.clearShortcutsPaused();
      console.error('[ocr] capture-flow start failed:', error);
      const message = messageOf(error);
      this.deps.permissionGuide(message);
      if (session.mode === 'capture-only') {
        session.rejectText?.(error instanceof Error ? error : new Error(message));
      } else {
        this.deps.toastError(this.deps.t('ocr.captureFailedWithReason', { reason: message }));
      }
      if (this.currentSession === session) this.currentSession = null;
    } finally {
      this.inProgress = false;
    }
  }

  captureText(options: { serviceId?: string; lang?: string; prewarmDisplay?: boolean; suppressAutoCopy?: boolean } = {}): Promise<CaptureResult> {
    return new Promise<CaptureResult>((resolve, reject) => {
      this.start({
        mode: 'capture-only',
        resolveCapture: resolve,
        rejectText: reject,
        overrideServiceId: options.serviceId,
        overrideLang: options.lang,
        prewarmDisplay: options.prewarmDisplay,
        suppressAutoCopy: options.suppressAutoCopy,
      }).catch(reject);
    });
  }

  async installListeners(): Promise<void> {
    if (this.listenersInstalled) return;
    this.listenersInstalled = true;
    try {
      this.completeListener = await this.deps.listen<CaptureDonePayload>(EVENT_CAPTURE_DONE, (e) => void this.handleCaptureDone(e.payload));
      this.cancelListener = await this.deps.listen<CaptureCancelPayload>(EVENT_CAPTURE_CANCEL, (e) => this.handleCaptureCancel(e.payload));
    } catch (error) {
      this.completeListener?.();
      this.completeListener = null;
      this.listenersInstalled = false;
      throw error;
    }
  }

  handleCaptureCancel(payload: CaptureCancelPayload): void {
    const session = this.currentSession;
    if (!session || session.id !== payload.sessionId) return;
    if (session.terminalAccepted) {
      console.info(`[ocr-timing] [${session.id}] duplicate capture cancel ignored`);
      return;
    }
    session.terminalAccepted = true;
    console.info(`[ocr-timing] [${session.id}] capture cancelled${payload.error ? ` error=${payload.error}` : ' by user'}`);
    this.deps.clearShortcutsPaused();
    if (payload.error) {
      this.deps.permissionGuide(payload.error);
      this.trackOcrCompleted(session, 'failed', { errorType: 'capture_failed' });
      if (session.mode === 'capture-only') session.rejectText?.(new Error(payload.error));
      else this.deps.toastError(this.deps.t('ocr.captureFailedWithReason', { reason: payload.error }));
    } else {
      this.trackOcrCompleted(session, 'canceled');
      if (session.mode === 'capture-only') session.resolveCapture?.({ kind: 'cancelled' });
    }
    this.currentSession = null;
  }

  async handleCaptureDone(payload: CaptureDonePayload): Promise<void> {
    const session = this.currentSession;
    if (!session || session.id !== payload.sessionId) {
      console.info(`[ocr-timing] capture:done for stale session ${payload.sessionId} (current: ${session ? session.id : 'none'}), ignoring`);
      return;
    }
    if (session.terminalAccepted) {
      console.info(`[ocr-timing] [${session.id}] duplicate capture done ignored`);
      return;
    }
    session.terminalAccepted = true;
    this.deps.clearShortcutsPaused();
    this.mark(session, 'capture_done_received');
    session.cropWidth = payload.cropWidth;
    session.cropHeight = payload.cropHeight;
    const handoff = this.deps.handoff();
    const resolved = handoff
      ? await handoff.resolveServiceAndLang({
          overrideServiceId: session.overrideServiceId,
          overrideLang: session.overrideLang,
          settingLang: this.deps.ocrLanguage(),
        })
      : { service: null, lang: session.overrideLang ?? this.deps.ocrLanguage(), warnings: [] };
    for (const warning of resolved.warnings) console.info(`[ocr-timing] [${session.id}] ${warning}`);
    if (!handoff || !resolved.service) {
      console.warn(`[ocr-timing] [${session.id}] no OCR service available, falling back to empty state`);
      this.trackOcrCompleted(session, 'unavailable', { errorType: 'no_service' });
      if (session.mode === 'capture-only') session.rejectText?.(this.keyError('ocr.error.noService'));
      else await handoff?.showEmptyState?.(session, payload.croppedPath);
      if (this.currentSession === session) this.currentSession = null;
      return;
    }
    handoff.beginCapture({
      sessionId: session.id,
      imagePath: payload.croppedPath,
      width: payload.cropWidth,
      height: payload.cropHeight,
      serviceId: resolved.service.id,
      lang: resolved.lang,
      captureId: session.captureId,
      sourceKind: 'screenshot',
    });
    if (session.mode === 'ocr') {
      this.mark(session, 'ocr_store_ready');
      // The window says that recognition runs instead of appearing only with its result.
      void handoff.showRecognizing?.(session);
    }
    void handoff.runRecognize(session, { imagePath: payload.croppedPath, serviceId: resolved.service.id, lang: resolved.lang });
    void this.runQrDetect(session.id, payload.croppedPath);
  }

  async runQrDetect(sessionId: number, imagePath: string): Promise<void> {
    try {
      const started = this.deps.now();
      const codes = await this.deps.detectQrCodes(imagePath);
      const ms = this.deps.now() - started;
      console.info(`[ocr-timing] [${sessionId}] qr_detect: ${Math.round(ms)}ms (${codes.length} codes)`);
      this.recordSessionTiming(sessionId, 'qr', ms, `${codes.length} codes`);
      const session = this.currentSession;
      if (!session || session.id !== sessionId) {
        console.info(`[ocr-timing] [${sessionId}] qr result dropped (session expired)`);
        return;
      }
      this.mark(session, 'qr_done');
      this.deps.handoff()?.setQrResult?.(sessionId, codes);
    } catch (error) {
      this.recordSessionTiming(sessionId, 'qr', 0, 'error');
      console.warn('[ocr] qr detect outer catch:', error);
    }
  }

  recordSessionTiming(sessionId: number, kind: 'ocr' | 'qr', ms: number, detail: string): void {
    const entry = this.sessionTimings.get(sessionId) ?? {};
    if (kind === 'ocr') {
      entry.ocrMs = ms;
      entry.ocrDetail = detail;
    } else {
      entry.qrMs = ms;
      entry.qrDetail = detail;
    }
    if (entry.ocrMs !== undefined && entry.qrMs !== undefined) {
      console.info(
        `[ocr-timing] [${sessionId}] session complete: ocr=${Math.round(entry.ocrMs)}ms(${entry.ocrDetail}) qr=${Math.round(entry.qrMs)}ms(${entry.qrDetail}) | bottleneck=${entry.ocrMs > entry.qrMs ? 'ocr' : 'qr'}`,
      );
      this.sessionTimings.delete(sessionId);
      return;
    }
    this.sessionTimings.set(sessionId, entry);
  }

  trackOcrCompleted(session: CaptureSession, result: string, extras: { durationMs?: number; errorType?: string } = {}): void {
    const duration = Math.max(0, Math.round(extras.durationMs ?? this.deps.now() - session.startedAt));
    const props: Record<string, unknown> = {
      duration_bucket: durationBucket(duration),
      duration_ms: duration,
      has_usable_result: result === 'success',
      ocr_mode: session.mode,
      result_bucket: result,
      terminal_reason: result === 'canceled' ? 'canceled' : 'completed',
    };
    if (extras.errorType) props.error_type = ERROR_TYPES.includes(extras.errorType) ? extras.errorType : 'extension_error';
    this.deps.track('ocr_completed', props).catch(() => {});
  }
}
