// The OCR area's start: its registry, its command services, the cursor step's
// service lookup, and in main the history's retention watch, the OCR section
// of the main window and the storage card's figures.
import { setCursorOcrServiceLookup } from '../executables/cursorCapture';
import { currentWindowLabel } from '../host';
import { captureFlow, setCaptureHandoff } from '../screenshot';
import { provideStartServices } from '../shell/bootstrap/start-services';
import { registerMainWindowIntegrations, registerSectionPage } from '../shell/main-window/integrations';
import { joinCaptureFlow } from './flow/captureHandoff';
import { ocrHistoryOwner } from './history/ocrHistoryOwner';
import { getOcrCaptureTotal } from './records/ocrCaptures';
import { watchOcrRetentionNone } from './records/retentionWatch';
import { recognizeRegistry } from './registry';
import { OcrSectionPage } from './section/OcrSectionPage';
import { provideOcrCommandServices } from './services';

function isMain(): boolean {
  try {
    return currentWindowLabel() === 'main';
  } catch {
    return false;
  }
}

export function wireOcr(): void {
  provideOcrCommandServices();
  setCursorOcrServiceLookup((id) => recognizeRegistry.getById(id));
  provideStartServices({
    initOcrRecognizerRegistry: () => {
      recognizeRegistry.init();
      if (isMain()) watchOcrRetentionNone();
    },
  });
  if (!isMain()) return;
  joinCaptureFlow(captureFlow, setCaptureHandoff);
  registerSectionPage('ocr', OcrSectionPage);
  registerMainWindowIntegrations({ storage: { clearOcrHistory: () => ocrHistoryOwner.clearAll(), ocrCaptureTotal: () => getOcrCaptureTotal() } });
}
