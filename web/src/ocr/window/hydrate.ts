// Fetching main's OCR state into this window. Requests may overlap (start and
// every "ocr:store:hydrate"); each applies what it gets, and only the newest
// may report a failure, and only when no newer one has applied a snapshot.
import { commandBus } from '../../command-bus';
import { currentWindowLabel } from '../../host';
import { waitForMainCommandBusReady } from '../../shell/bootstrap/command-bus-ready';
import { hydrateFromSnapshot } from '../store/bridge';
import type { OcrStateSnapshot } from '../store/ocrStore';

let calls = 0;
let lastApplied = 0;

function inMain(): boolean {
  try {
    return currentWindowLabel() === 'main';
  } catch {
    return false;
  }
}

/** Requests main's snapshot; `onFailure` runs only for the latest request with nothing newer applied. */
export async function hydrateOcrWindow(onFailure: () => void): Promise<void> {
  const call = ++calls;
  const started = performance.now();
  const elapsed = () => Math.round(performance.now() - started);
  try {
    if (!inMain()) await waitForMainCommandBusReady();
    const snapshot = (await commandBus.execute('ocr.getStateSnapshot')) as OcrStateSnapshot | null;
    hydrateFromSnapshot(snapshot);
    const applied = !!snapshot?.imagePath;
    if (applied) lastApplied = Math.max(lastApplied, call);
    console.info(`[ocr-timing] hydrate: ${elapsed()}ms (applied=${applied}, session=${snapshot?.currentSessionId ?? 0})`);
  } catch (error) {
    console.warn(`[ocr] hydrate from main failed after ${elapsed()}ms:`, error);
    if (call === calls && lastApplied < call) onFailure();
  }
}
