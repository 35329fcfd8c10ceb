// Keeps the OCR window's store in step with main's: main applies each change
// and forwards it while the OCR window is visible; the OCR window accepts only
// payloads of sessions it saw begin, and pulls snapshots when it opens.
import { ulid } from 'ulid';
import { commandBus } from '../../command-bus';
import { windowByLabel } from '../../host/window';
import { ocrConstants } from '../constants';
import type { OcrErrorInfo, OcrRegion, QrCodeResult } from '../types';
import { enterAppendMode, useOcrStore, type OcrStateSnapshot } from './ocrStore';

export type OcrBridgePayload =
  | {
      action: 'beginCapture';
      sessionId: number;
      args: { imagePath: string; width: number; height: number; serviceId: string | null; lang: string; sourceKind?: string; captureId?: string | null };
    }
  | { action: 'setRecognizeResult'; sessionId: number; args: { text: string; regions?: OcrRegion[] | null; elapsedMs?: number | null; fromCache?: boolean } }
  | { action: 'setRecognizeError'; sessionId: number; args: { error: OcrErrorInfo; elapsedMs?: number | null; fromCache?: boolean } }
  | { action: 'setQrResult'; sessionId: number; args: { codes: QrCodeResult[] | null } }
  | { action: 'setNoService'; sessionId: number; args: Record<string, never> };

// The window's bridge state: the highest session seen and every session accepted (never pruned).
let highestSession = 0;
const acceptedSessions = new Set<number>();

export function resetOcrBridgeForTests(): void {
  highestSession = 0;
  acceptedSessions.clear();
}

export const createCaptureId = (): string => ulid();

export function applyToLocalStore(payload: OcrBridgePayload): void {
  const store = useOcrStore.getState();
  switch (payload.action) {
    case 'beginCapture': {
      const a = payload.args;
      store.beginCapture(payload.sessionId, a.imagePath, a.width, a.height, a.serviceId, a.lang, a.sourceKind ?? 'screenshot', a.captureId ?? null);
      return;
    }
    case 'setRecognizeResult':
      store.setRecognizeResult(payload.args.text, payload.args.regions ?? null, payload.args.elapsedMs ?? null, payload.args.fromCache ?? false);
      return;
    case 'setRecognizeError':
      store.setRecognizeError(payload.args.error, payload.args.elapsedMs ?? null, payload.args.fromCache ?? false);
      return;
    case 'setQrResult':
      store.setQrResult(payload.args.codes);
      return;
    case 'setNoService':
      store.setNoService();
  }
}

async function isOcrWindowVisible(): Promise<boolean> {
  try {
    return (await windowByLabel(ocrConstants.WINDOW_LABEL).isVisible()) === true;
  } catch {
    return false;
  }
}

/** In main: applies the change here and, without waiting, forwards it to a visible OCR window. */
export function dispatchOcrBridgePayload(payload: OcrBridgePayload): Promise<void> {
  applyToLocalStore(payload);
  return (async () => {
    if (!(await isOcrWindowVisible())) return;
    await commandBus.execute('ocr.syncStore', payload);
  })().catch((error) => console.warn('[ocr-store-bridge] syncStore failed:', error));
}

/** In the OCR window: the payload from main, unless it belongs to a stale or unknown session. */
export function applyBridgePayload(payload: OcrBridgePayload): void {
  const store = useOcrStore.getState();
  const id = payload.sessionId;
  if (payload.action === 'beginCapture') {
    if (id < highestSession) {
      console.info(`[ocr-store-bridge] drop stale beginCapture (session ${id} < max ${highestSession})`);
      return;
    }
    const a = payload.args;
    if (store.appendMode && a.captureId) {
      const listed = store.captures.findIndex((c) => c.captureId === a.captureId);
      if (listed >= 0) {
        highestSession = Math.max(highestSession, id);
        // An import's queued entry begins under its own session: its results must reach it.
        if (store.captures[listed].sessionId === id) acceptedSessions.add(id);
        store.filmstripSelect(listed);
        return;
      }
    }
    highestSession = id;
    acceptedSessions.add(id);
    applyToLocalStore(payload);
    if (store.appendMode) {
      store.filmstripAddCapture({
        sessionId: id,
        captureId: a.captureId ?? `session-${id}`,
        imagePath: a.imagePath,
        imageWidth: a.width,
        imageHeight: a.height,
        status: 'recognizing',
        text: null,
        recognizeError: null,
        qrCodes: null,
        regions: null,
        serviceId: a.serviceId ?? '',
        lang: a.lang,
        sourceKind: a.sourceKind ?? 'screenshot',
        elapsedMs: null,
        fromCache: false,
      });
    }
    return;
  }
  if (!acceptedSessions.has(id)) {
    console.info(`[ocr-store-bridge] drop ${payload.action} (session ${id} not in acceptedSet)`);
    return;
  }
  applyToLocalStore(payload);
  if (!useOcrStore.getState().appendMode) return;
  if (payload.action === 'setRecognizeResult') {
    const a = payload.args;
    store.filmstripSetResult(id, a.text, a.regions ?? null, a.elapsedMs ?? null, a.fromCache ?? false);
  } else if (payload.action === 'setRecognizeError') {
    store.filmstripSetError(id, payload.args.error, payload.args.elapsedMs ?? null, payload.args.fromCache ?? false);
  } else if (payload.action === 'setQrResult') store.filmstripSetQr(id, payload.args.codes);
}

const FINAL = ['done', 'error', 'noService'];

/** In the OCR window: merges main's snapshot unless it is older than what is shown. */
export function hydrateFromSnapshot(snapshot: OcrStateSnapshot | null | undefined): void {
  if (!snapshot || !snapshot.imagePath) return;
  const current = useOcrStore.getState();
  const id = snapshot.currentSessionId;
  if (id < highestSession) {
    console.info(`[ocr-store-bridge] drop stale hydrate snapshot (session ${id} < max ${highestSession})`);
    return;
  }
  const sameSession = id === current.currentSessionId;
  if (sameSession && FINAL.includes(current.status) && !FINAL.includes(snapshot.status)) {
    console.info(`[ocr-store-bridge] drop stale hydrate snapshot for current session ${id} (${snapshot.status} < ${current.status})`);
    return;
  }
  const merged: OcrStateSnapshot = sameSession
    ? {
        ...snapshot,
        regions: snapshot.regions ?? current.regions,
        recognizeElapsedMs: snapshot.recognizeElapsedMs ?? current.recognizeElapsedMs,
        qrCodes: snapshot.qrCodes ?? current.qrCodes,
        recognizeFromCache:
          snapshot.recognizeElapsedMs === null && current.recognizeElapsedMs !== null ? current.recognizeFromCache : snapshot.recognizeFromCache,
      }
    : snapshot;
  useOcrStore.setState(merged);
  if (id > highestSession) highestSession = id;
  acceptedSessions.add(id);
  const after = useOcrStore.getState();
  if (after.appendMode && !after.captures.some((c) => c.sessionId === id)) useOcrStore.setState(enterAppendMode(after));
}
