// What the "ocr" command group calls in this window.
import { asObject } from '../command-bus/registrations/helpers';
import { provideCommandServices } from '../command-bus/registrations/services';
import { readImageSize } from './assets';
import { debugRecognizeImage, reRecognizeInMain, restoreCapture, type ReRecognizeArgs } from './flow/recognition';
import { ocrImportFlow } from './import/importFlow';
import { getOcrCaptureById, getResultsByCapture } from './records/ocrCaptures';
import { applyBridgePayload, type OcrBridgePayload } from './store/bridge';
import { selectOcrDebugState, selectOcrStateSnapshot, useOcrStore, type OcrCaptureItem } from './store/ocrStore';

const paths = (args: unknown): string[] => {
  const list = asObject(args).paths;
  return Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string') : [];
};

export function ocrCommandServices() {
  return {
    syncStore: (payload: unknown) => applyBridgePayload(payload as OcrBridgePayload),
    getStateSnapshot: () => selectOcrStateSnapshot(useOcrStore.getState()),
    selectOcrDebugState: () => selectOcrDebugState(useOcrStore.getState()),
    setAppendMode: (args: unknown) => useOcrStore.getState().setAppendModeEnabled(asObject(args).enabled === true),
    queueCaptures: (args: unknown) => {
      const captures = asObject(args).captures;
      useOcrStore.getState().filmstripQueueCaptures(Array.isArray(captures) ? (captures as OcrCaptureItem[]) : []);
    },
    importFiles: (args: unknown) => ocrImportFlow.importPaths(paths(args), 'file-import'),
    importDroppedFiles: (args: unknown) => ocrImportFlow.importPaths(paths(args), 'drag-drop'),
    importClipboardImages: () => ocrImportFlow.importClipboardImages(),
    reRecognize: (args: unknown) => reRecognizeInMain(asObject(args) as unknown as ReRecognizeArgs),
    restoreCapture: (args: unknown) => restoreCapture(asObject(args)),
    getCaptureById: (args: unknown) => getOcrCaptureById(String(asObject(args).id ?? '')),
    getResultsByCapture: (args: unknown) => getResultsByCapture(String(asObject(args).captureId ?? '')),
    recognizeImage: (args: unknown) => debugRecognizeImage(asObject(args), readImageSize),
  };
}

export function provideOcrCommandServices(): void {
  provideCommandServices({ ocr: ocrCommandServices() });
}
