// Retention "none" keeps nothing, so nothing is ever saved and the retention
// run after a save never comes: main empties the history itself, at start and
// whenever the setting becomes "none" (from any window).
import { storeGet, storeSubscribe } from '../../shell/store/settings-store';
import { OCR_SETTINGS } from '../constants';
import { clearOcrHistory } from './ocrCaptures';

async function clearForNone(): Promise<void> {
  try {
    const removed = await clearOcrHistory();
    if (removed > 0) console.info(`[ocr-retention] retention "none": deleted ${removed} captures`);
  } catch (error) {
    console.warn('[ocr-retention] clearing the history failed:', error);
  }
}

/** Runs the "none" retention now if it is set, and on every later change to "none". Returns the unsubscribe. */
export function watchOcrRetentionNone(): () => void {
  const pending = storeGet(OCR_SETTINGS.historyRetention) === 'none' ? clearForNone() : Promise.resolve();
  void pending;
  return storeSubscribe(OCR_SETTINGS.historyRetention, (value) => {
    if (value === 'none') void clearForNone();
  });
}
