// The OCR area's start: its registry, its command services, and in main the
// history's retention watch and the OCR section of the main window.
import { provideStartServices } from '../shell/bootstrap/start-services';
import { setCursorOcrServiceLookup } from '../executables/cursorCapture';
import { currentWindowLabel } from '../host';
import { watchOcrRetentionNone } from './records/retentionWatch';
import { recognizeRegistry } from './registry';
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
}
