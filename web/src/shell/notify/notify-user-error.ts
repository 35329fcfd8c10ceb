// The one way web UI code tells the user about an error: an in-window toast
// when the page hosts the toaster, otherwise the light window's toast.
import { buildErrorCopyPayload } from './copy-payload';
import { showErrorToast, showWarningToast } from './toast';

export type NotifyLevel = 'error' | 'warning';

export interface NotifyUserErrorOptions {
  level?: NotifyLevel;
  dedupeKey?: string;
  duration?: number;
  code?: unknown;
  copyText?: string;
  details?: unknown;
  providerMessage?: unknown;
  raw?: unknown;
  stack?: unknown;
}

export interface LightWindowToast {
  message: string;
  level: NotifyLevel;
  duration?: number;
  copyText?: string;
}

export type LightWindowToastSender = (toast: LightWindowToast) => Promise<unknown>;

export const DEDUPE_WINDOW_MS = 3_000;
const DEDUPE_FORGET_AFTER_MS = 600_000;
const DEDUPE_PRUNE_INTERVAL_MS = 1_000;

declare global {
  interface Window {
    __sonnerHosted?: boolean;
  }
}

let lightWindowToastSender: LightWindowToastSender | null = null;
const lastLetThrough = new Map<string, number>();
let lastPruneAt = 0;

/** The light window's toast route (the command bus's `window.showToast`), wired at start. */
export function setLightWindowToastSender(sender: LightWindowToastSender | null): void {
  lightWindowToastSender = sender;
}

function pruneOldKeys(now: number): void {
  if (now - lastPruneAt < DEDUPE_PRUNE_INTERVAL_MS) return;
  lastPruneAt = now;
  for (const [key, at] of lastLetThrough) {
    if (now - at > DEDUPE_FORGET_AFTER_MS) lastLetThrough.delete(key);
  }
}

function isDuplicate(key: string | undefined): boolean {
  if (!key) return false;
  const now = Date.now();
  pruneOldKeys(now);
  const last = lastLetThrough.get(key);
  if (last !== undefined && now - last < DEDUPE_WINDOW_MS) return true;
  lastLetThrough.set(key, now);
  return false;
}

function sendToLightWindow(toast: LightWindowToast): void {
  const sender = lightWindowToastSender;
  Promise.resolve()
    .then(() => {
      if (!sender) throw new Error('light window toast route is not available');
      return sender(toast);
    })
    .catch((error: unknown) => console.error('[notify-error] HUD dispatch failed', error));
}

export function notifyUserError(message: string, options: NotifyUserErrorOptions = {}): void {
  try {
    const level: NotifyLevel = options.level === 'warning' ? 'warning' : 'error';
    const payload = buildErrorCopyPayload({ ...options, message });

    if (typeof window !== 'undefined' && window.__sonnerHosted === true) {
      try {
        const show = level === 'warning' ? showWarningToast : showErrorToast;
        show(message, { ...options, id: options.dedupeKey });
      } catch (error) {
        console.error('[notify-error] sonner dispatch failed', error);
      }
      return;
    }

    if (isDuplicate(options.dedupeKey)) return;
    sendToLightWindow({
      message,
      level,
      duration: options.duration,
      ...(payload.hasDiagnostics ? { copyText: payload.copyText } : {}),
    });
  } catch (error) {
    console.error('[notify-error] unexpected failure', error);
  }
}

/** For tests: forget the de-duplication times. */
export function resetNotifyForTests(): void {
  lastLetThrough.clear();
  lastPruneAt = 0;
  lightWindowToastSender = null;
}
