// Page-wide guards installed before anything else: uncaught errors go to
// reportRuntimeError, and browser gestures that make no sense in a desktop
// window (back/forward buttons, Ctrl+wheel zoom, dragging links and images,
// the browser's context menu) are cancelled.
import { runStartService } from './start-services';

export const RUNTIME_ERROR_MESSAGE = '发生错误，已记录到日志';

function isPreMount(): boolean {
  return (globalThis as { __preMount?: boolean }).__preMount === true;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.stack || error.message;
  return String(error);
}

/** Logs an uncaught error and, once the interface has mounted, tells the user. */
export async function reportRuntimeError(tag: string, error: unknown): Promise<void> {
  console.error(`[${tag}]`, errorText(error));
  if (isPreMount()) return;
  let notify: ((message: string, options: { dedupeKey: string }) => unknown) | undefined;
  try {
    notify = (await runStartService('loadNotifyUserError')) as typeof notify;
  } catch (loadError) {
    console.error('[reportRuntimeError] failed to load notify-error', loadError);
    return;
  }
  try {
    await notify?.(RUNTIME_ERROR_MESSAGE, { dedupeKey: 'global-fallback' });
  } catch (inner) {
    console.error('[reportRuntimeError] inner failure', inner);
  }
}

export function installPageGuards(win: Window): void {
  win.addEventListener('error', (event: ErrorEvent) => {
    if (event.error !== null && event.error !== undefined) void reportRuntimeError('uncaught', event.error);
  });
  win.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    void reportRuntimeError('unhandled-rejection', event.reason);
  });
  win.addEventListener(
    'mousedown',
    (event: MouseEvent) => {
      if (event.button === 3 || event.button === 4) event.preventDefault();
    },
    true,
  );
  win.addEventListener(
    'wheel',
    (event: WheelEvent) => {
      if (event.ctrlKey) event.preventDefault();
    },
    { passive: false },
  );
  win.addEventListener('dragstart', (event: DragEvent) => {
    const target = event.target as Element | null;
    if (target && typeof target.closest === 'function' && target.closest('a, img')) event.preventDefault();
  });
  win.addEventListener('contextmenu', (event: Event) => event.preventDefault());
}
