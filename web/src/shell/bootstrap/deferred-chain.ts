// The main window's deferred start: executables, extensions, clean-up, OCR,
// shortcuts and gestures, one after the other. A failure ends the chain.
import { runStartService } from './start-services';
import type { StepLog } from './step-log';

export async function runDeferredChain(step: StepLog): Promise<void> {
  try {
    await runStartService('registerBuiltinExecutables');
    await runStartService('loadBundledExtensions');
    step('bundled extensions loaded');
    await runStartService('loadExternalExtensions');
    step('external extensions loaded');
    await runStartService('runLateGC');
    Promise.resolve()
      .then(() => runStartService('checkExternalExtensionUpdates'))
      .catch((error) => console.warn('[extensions] update check failed:', error));
    await runStartService('initExtensionExecutableSync');
    await runStartService('initOcrRecognizerRegistry');
    step('OCR registry initialized');
    await runStartService('initShortcutManager');
    await runStartService('setupMiniPanelSessionMainEvents');
    await runStartService('setupCursorWordScopeSwitchRequestEvents');
    await runStartService('initGestureManager');
    step('all deferred init done');
  } catch (error) {
    console.error('Failed to load bundled extensions:', error);
  }
}
