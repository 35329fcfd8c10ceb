// Images the user imports into the OCR window (picked, dropped or pasted):
// main plans the import, prepares one item per image and recognises them one
// after another with the default service, saving each to the history.
import { commandBus } from '../../command-bus';
import { invoke } from '../../host';
import { storeGet, storeSet } from '../../shell/store/settings-store';
import { readImageSize as readAssetImageSize } from '../assets';
import { OCR_SETTINGS, type OcrSourceKind } from '../constants';
import { normalizeOcrError } from '../flow/errors';
import { detectQrCodes } from '../../screenshot/qr-detect';
import { outcomeText, waitForOcrWindowReady } from '../flow/recognition';
import { deleteTempFiles } from '../flow/tempFiles';
import { checkOcrUsageConditions, recordOcrUsage } from '../flow/usage';
import * as records from '../records/ocrCaptures';
import { recognizeRegistry, resolveServiceAndLang } from '../registry';
import { allocateSessionId } from '../../screenshot/session-ids';
import { createCaptureId, dispatchOcrBridgePayload } from '../store/bridge';
import { useOcrStore, type OcrCaptureItem, type OcrDebugState } from '../store/ocrStore';
import { isOcrSupportedImagePath } from './paths';

export interface OcrImportSummary {
  sourceKind: OcrSourceKind;
  target: 'single' | 'multi';
  importedCount: number;
  ignoredCount: number;
  failedCount: number;
  enteredAppendMode: boolean;
}

export interface OcrImportItem {
  sessionId: number;
  captureId: string;
  imagePath: string;
  imageWidth: number;
  imageHeight: number;
  serviceId: string;
  lang: string;
  sourceKind: OcrSourceKind;
}

export interface ImportPlan {
  target: 'single' | 'multi';
  accepted: number;
  ignored: number;
  switchToAppendMode: boolean;
}

/** How many of `requested` images are taken, and where they go. */
export function planImport(requested: number, appendMode: boolean, held: number, maxCaptures: number): ImportPlan {
  if (!appendMode && requested <= 1) return { target: 'single', accepted: requested > 0 ? 1 : 0, ignored: 0, switchToAppendMode: false };
  const accepted = Math.min(requested, Math.max(0, maxCaptures - held));
  return { target: 'multi', accepted, ignored: requested - accepted, switchToAppendMode: !appendMode && requested > 1 };
}

export interface ImportDeps {
  readImageSize(path: string): Promise<{ width: number; height: number }>;
  waitForOcrWindow(): Promise<void>;
}

const defaultDeps: ImportDeps = { readImageSize: readAssetImageSize, waitForOcrWindow: () => waitForOcrWindowReady() };

const maxCaptures = () => {
  const value = Number(storeGet(OCR_SETTINGS.multiModeMaxCaptures));
  return Number.isFinite(value) && value > 0 ? value : 50;
};

async function heldCaptures(appendMode: boolean): Promise<number> {
  if (!appendMode) return 0;
  try {
    const state = (await commandBus.execute('ocr.getState')) as OcrDebugState | null;
    return Array.isArray(state?.captures) ? state.captures.length : 0;
  } catch {
    return 0;
  }
}

export function createOcrImportFlow(deps: ImportDeps = defaultDeps) {
  async function prepareItems(paths: string[], sourceKind: OcrSourceKind): Promise<OcrImportItem[]> {
    const { service, lang } = resolveServiceAndLang({
      globalLang: storeGet<string>(OCR_SETTINGS.language) ?? 'auto',
      getById: (id) => recognizeRegistry.getById(id),
      getDefault: (id) => recognizeRegistry.getDefault(id),
    });
    if (!service) throw new Error('ocr.error.noService');
    const items: OcrImportItem[] = [];
    for (const imagePath of paths) {
      const size = await deps.readImageSize(imagePath).catch((error) => {
        console.warn('[ocr-import] read image size failed:', error);
        return { width: 0, height: 0 };
      });
      items.push({
        sessionId: allocateSessionId(),
        captureId: createCaptureId(),
        imagePath,
        imageWidth: size.width,
        imageHeight: size.height,
        serviceId: service.id,
        lang,
        sourceKind,
      });
    }
    return items;
  }

  async function recognizeItem(item: OcrImportItem): Promise<boolean> {
    const service = recognizeRegistry.getById(item.serviceId)!;
    const sessionId = item.sessionId;
    try {
      if (service.source === 'extension' && !checkOcrUsageConditions(service.id)) {
        void dispatchOcrBridgePayload({ action: 'setRecognizeError', sessionId, args: { error: { kind: 'conditions_failed' }, elapsedMs: null, fromCache: false } });
        return false;
      }
      const readSettings = service.readSettings?.();
      const started = performance.now();
      const outcome = await service.run(item.imagePath, item.lang);
      const elapsedMs = Math.round(performance.now() - started);
      const value = outcomeText(service, outcome);
      const regions = outcome?.regions ?? null;
      void dispatchOcrBridgePayload({ action: 'setRecognizeResult', sessionId, args: { text: value, regions, elapsedMs, fromCache: false } });
      if (service.source === 'extension') void recordOcrUsage(service.id).catch(() => {});
      if ((storeGet(OCR_SETTINGS.historyRetention) ?? 'limited') !== 'none') {
        try {
          const savedPath = await invoke<string>('copy_to_ocr_history', { srcPath: item.imagePath, captureId: item.captureId });
          await records.insertOcrCapture({ id: item.captureId, imagePath: savedPath, width: item.imageWidth, height: item.imageHeight, sourceKind: item.sourceKind });
          await records.upsertRecognitionResult({
            captureId: item.captureId,
            serviceId: service.id,
            serviceLabel: service.name,
            lang: item.lang,
            text: value,
            regions,
            elapsedMs,
            readSettings,
          });
          void records.enforceOcrRetention().catch((error) => console.warn('[ocr-history] enforce retention failed after import:', error));
        } catch (error) {
          console.warn('[ocr-history] persist failed:', error);
        }
      }
      return true;
    } catch (error) {
      console.warn('[ocr-import] recognize failed:', error);
      void dispatchOcrBridgePayload({ action: 'setRecognizeError', sessionId, args: { error: normalizeOcrError(error), elapsedMs: null, fromCache: false } });
      return false;
    }
  }

  /** Recognises one item; answers whether it succeeded. */
  async function processItem(item: OcrImportItem, show = true): Promise<boolean> {
    void dispatchOcrBridgePayload({
      action: 'beginCapture',
      sessionId: item.sessionId,
      args: { imagePath: item.imagePath, width: item.imageWidth, height: item.imageHeight, serviceId: item.serviceId, lang: item.lang, captureId: item.captureId, sourceKind: item.sourceKind },
    });
    if (show) await invoke('show_ocr_window');
    if (!recognizeRegistry.getById(item.serviceId)) {
      void dispatchOcrBridgePayload({ action: 'setRecognizeError', sessionId: item.sessionId, args: { error: normalizeOcrError(new Error('OCR service not found')), elapsedMs: null, fromCache: false } });
      return false;
    }
    const qr = detectQrCodes(item.imagePath)
      .then((codes) => dispatchOcrBridgePayload({ action: 'setQrResult', sessionId: item.sessionId, args: { codes } }))
      .catch((error) => console.warn('[ocr-import] qr detect failed:', error));
    const ok = await recognizeItem(item);
    await qr;
    return ok;
  }

  async function importSingleImage(path: string, sourceKind: OcrSourceKind): Promise<boolean> {
    const [item] = await prepareItems([path], sourceKind);
    if (!item) throw new Error('No import item prepared');
    await invoke('show_ocr_window');
    return processItem(item, false);
  }

  async function setAppendMode(enabled: boolean): Promise<void> {
    await storeSet(OCR_SETTINGS.appendMode, enabled);
    await commandBus.execute('ocr.setAppendMode', { enabled });
  }

  async function importPaths(paths: string[], sourceKind: OcrSourceKind): Promise<OcrImportSummary> {
    const images = paths.filter(isOcrSupportedImagePath);
    const nonImages = paths.length - images.length;
    const appendMode = storeGet(OCR_SETTINGS.appendMode) === true;
    const plan = planImport(images.length, appendMode, await heldCaptures(appendMode), maxCaptures());
    if (plan.accepted === 0) {
      return { sourceKind, target: plan.target, importedCount: 0, ignoredCount: nonImages + images.length, failedCount: 0, enteredAppendMode: false };
    }
    await invoke('ensure_ocr_window');
    await deps.waitForOcrWindow();
    if (plan.target === 'single') {
      const s = useOcrStore.getState();
      const shownClipboardImage = s.currentSourceKind === 'clipboard-image' ? s.imagePath : null;
      let ok: boolean;
      try {
        ok = await importSingleImage(images[0], sourceKind);
      } finally {
        if (shownClipboardImage && shownClipboardImage !== images[0]) await deleteTempFiles([shownClipboardImage]);
      }
      return { sourceKind, target: 'single', importedCount: 1, ignoredCount: nonImages + images.length - 1, failedCount: ok ? 0 : 1, enteredAppendMode: false };
    }
    if (plan.switchToAppendMode) await setAppendMode(true);
    const items = await prepareItems(images.slice(0, plan.accepted), sourceKind);
    const placeholders: OcrCaptureItem[] = items.map((item) => ({
      sessionId: item.sessionId,
      captureId: item.captureId,
      imagePath: item.imagePath,
      imageWidth: item.imageWidth,
      imageHeight: item.imageHeight,
      status: 'queued',
      text: null,
      recognizeError: null,
      qrCodes: null,
      regions: null,
      serviceId: item.serviceId,
      lang: item.lang,
      sourceKind: item.sourceKind,
      elapsedMs: null,
      fromCache: false,
    }));
    try {
      await commandBus.execute('ocr.queueCaptures', { captures: placeholders });
    } catch (error) {
      if (plan.switchToAppendMode) {
        await storeSet(OCR_SETTINGS.appendMode, false);
        await commandBus.execute('ocr.setAppendMode', { enabled: false }).catch(() => {});
      }
      throw error;
    }
    await invoke('show_ocr_window');
    let failed = 0;
    for (const item of items) if (!(await processItem(item, false))) failed += 1;
    return {
      sourceKind,
      target: 'multi',
      importedCount: items.length,
      ignoredCount: nonImages + images.length - items.length,
      failedCount: failed,
      enteredAppendMode: plan.switchToAppendMode,
    };
  }

  async function importClipboardImages(): Promise<OcrImportSummary> {
    const payload = (await invoke<{ kind?: string; paths?: string[]; path?: string }>('read_clipboard_import_payload')) ?? {};
    if (payload.kind === 'files') return importPaths(payload.paths ?? [], 'clipboard-image');
    if (payload.kind === 'bitmap' && payload.path) return importPaths([payload.path], 'clipboard-image');
    return { sourceKind: 'clipboard-image', target: 'single', importedCount: 0, ignoredCount: 0, failedCount: 0, enteredAppendMode: false };
  }

  return { importPaths, importSingleImage, prepareItems, processItem, importClipboardImages };
}

export const ocrImportFlow = createOcrImportFlow();
