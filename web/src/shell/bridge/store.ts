// The settings and local stores as the shell's own areas use them. Until the
// store layer is in place this is a small in-memory stand-in with the same
// functions; switching over is a change of the exports below.
import { useSyncExternalStore } from 'react';

type Listener = () => void;

const SETTINGS_DEFAULTS: Record<string, unknown> = {
  'app.themeMode': 'system',
  'app.colorTheme': 'liquid-glass',
  'app.language': null,
  'app.startHidden': false,
  'app.developerMode': false,
  'analytics.enabled': true,
  'translation.floatOpacity': { dark: 0.8, light: 0.82 },
  'capsule.debugMode': false,
  'ocr.enabled': true,
};

const LOCAL_DEFAULTS: Record<string, unknown> = {
  'local.nav.width': 200,
  'local.app.developerSettingsOpen': false,
  'local.app.autostart': false,
  'local.app.logLevel': 'info',
  'local.app.screenshotPermissionGuideShownAt': null,
  'local.onboarding.setup.completedAt': null,
  'local.onboarding.setup.dismissedAt': null,
};

function createMemoryStore(defaults: Record<string, unknown>) {
  const values = new Map<string, unknown>();
  const listeners = new Map<string, Set<Listener>>();
  const notify = (key: string) => listeners.get(key)?.forEach((listener) => listener());
  return {
    get<T>(key: string): T {
      return (values.has(key) ? values.get(key) : defaults[key]) as T;
    },
    async set(key: string, value: unknown): Promise<void> {
      values.set(key, value);
      notify(key);
    },
    subscribe(key: string, listener: Listener): () => void {
      if (!listeners.has(key)) listeners.set(key, new Set());
      listeners.get(key)!.add(listener);
      return () => listeners.get(key)?.delete(listener);
    },
    reset(): void {
      const keys = [...values.keys()];
      values.clear();
      keys.forEach(notify);
    },
  };
}

const settings = createMemoryStore(SETTINGS_DEFAULTS);
const local = createMemoryStore(LOCAL_DEFAULTS);

export const storeGet = <T = unknown>(key: string): T => settings.get<T>(key);
export const storeSet = (key: string, value: unknown): Promise<void> => settings.set(key, value);
export async function storeSetOptimistic(key: string, value: unknown): Promise<void> {
  await settings.set(key, value);
}
export const storeSubscribe = (key: string, listener: Listener): (() => void) => settings.subscribe(key, listener);
export async function storeFlush(): Promise<void> {}
export function useStoreValue<T = unknown>(key: string): T {
  return useSyncExternalStore(
    (listener) => settings.subscribe(key, listener),
    () => settings.get<T>(key),
  );
}

export const localGet = <T = unknown>(key: string): T => local.get<T>(key);
export const localSet = (key: string, value: unknown): Promise<void> => local.set(key, value);
export function useLocalValue<T = unknown>(key: string): T {
  return useSyncExternalStore(
    (listener) => local.subscribe(key, listener),
    () => local.get<T>(key),
  );
}

export interface MigrationFailure {
  kind: string;
  storeName: string;
  stepId: string;
  message: string;
  at: string;
}
export function getMigrationHealth(): { ok: boolean; failures: MigrationFailure[] } {
  return { ok: true, failures: [] };
}
export function subscribeMigrationHealth(_listener: () => void): () => void {
  return () => {};
}

/** For tests: back to the defaults. */
export function resetStoresForTests(): void {
  settings.reset();
  local.reset();
}
