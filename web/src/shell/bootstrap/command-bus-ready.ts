// Readiness of the main window's command bus for the other windows: the main
// window announces `command-bus:main-ready` and answers every ping with it;
// other pages wait for it (or for a time-out) before they rely on it.
import { emit, listen } from '../../host';

export const MAIN_READY_EVENT = 'command-bus:main-ready';
export const PING_EVENT = 'command-bus:ping';
export const MAIN_READY_TIMEOUT_MS = 10_000;

/** Main window: announce readiness now and on every ping. */
export async function announceMainCommandBusReady(): Promise<void> {
  await listen(PING_EVENT, () => {
    emit(MAIN_READY_EVENT).catch((error) => console.warn('[command-bus] main-ready answer failed:', error));
  });
  await emit(MAIN_READY_EVENT);
}

let sharedWait: Promise<void> | null = null;

/** Resolves when the main window's bus is ready or after the time-out; never rejects. */
export function waitForMainCommandBusReady(timeoutMs = MAIN_READY_TIMEOUT_MS): Promise<void> {
  if (sharedWait) return sharedWait;
  sharedWait = new Promise<void>((resolve) => {
    let finished = false;
    let stopListening: (() => void) | null = null;
    const finish = () => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      stopListening?.();
      resolve();
    };
    const timer = setTimeout(finish, timeoutMs);
    Promise.resolve()
      .then(() => listen(MAIN_READY_EVENT, finish))
      .then((stop) => {
        stopListening = stop;
        if (finished) stop();
        else return emit(PING_EVENT);
      })
      .catch(finish);
  });
  return sharedWait;
}

export function resetMainCommandBusWaitForTests(): void {
  sharedWait = null;
}
