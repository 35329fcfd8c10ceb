// What the account area reaches outside itself: the local store, the clock,
// texts, toasts, the browser opener and analytics. One set per page; tests
// replace parts of it.
import { localFlush, localGet, localSet } from '../shell/store';
import { i18n } from '../shell/i18n';
import { openExternalUrl } from '../shell/external-url';
import { toast } from '../shell/notify';
import { useMainWindowIntegrations } from '../shell/main-window/integrations';

export type Translate = (key: string, params?: Record<string, unknown>) => string;

export interface AccountEnvironment {
  localGet: (key: string) => unknown;
  localSet: (key: string, value: unknown) => Promise<void>;
  localFlush: () => Promise<void>;
  now: () => number;
  translate: Translate;
  toastSuccess: (message: string) => void;
  toastError: (message: string, diagnostics?: Record<string, unknown>) => void;
  toastWarning: (message: string) => void;
  openUrl: (url: string) => Promise<void>;
  identifyAccount: (userId: string) => void;
  resetIdentity: () => void;
  /** Runs `run` once after `ms`; answers a function that cancels it. */
  later: (run: () => void, ms: number) => () => void;
}

function defaultTranslate(key: string, params?: Record<string, unknown>): string {
  return i18n.isInitialized ? i18n.t(key, { defaultValue: key, ...params }) : key;
}

function defaults(): AccountEnvironment {
  return {
    localGet: (key) => localGet(key),
    localSet: (key, value) => localSet(key, value),
    localFlush: () => localFlush(),
    now: () => Date.now(),
    translate: defaultTranslate,
    toastSuccess: (message) => void toast.success(message),
    toastError: (message, diagnostics) => void toast.error(message, diagnostics),
    toastWarning: (message) => void toast.warning(message),
    openUrl: (url) => openExternalUrl(url),
    identifyAccount: (userId) => {
      void Promise.resolve(useMainWindowIntegrations.getState().analytics.identifyAnalyticsAccount?.(userId)).catch(() => undefined);
    },
    resetIdentity: () => {
      void Promise.resolve(useMainWindowIntegrations.getState().analytics.resetAnalyticsAccount?.()).catch(() => undefined);
    },
    later: (run, ms) => {
      const timer = setTimeout(run, ms);
      return () => clearTimeout(timer);
    },
  };
}

let current: AccountEnvironment = defaults();

export function accountEnv(): AccountEnvironment {
  return current;
}

/** Replaces parts of the environment (tests); resetAccountEnvironment restores it. */
export function setAccountEnvironment(patch: Partial<AccountEnvironment>): void {
  current = { ...current, ...patch };
}

export function resetAccountEnvironment(): void {
  current = defaults();
}
