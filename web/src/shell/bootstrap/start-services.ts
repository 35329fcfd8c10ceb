// The start steps that other areas own (texts, stores, account, database,
// command bus, extensions, executables, OCR...). Each area provides its
// functions here (see wiring.ts); a step whose area has not provided it yet
// is skipped with a log line, and the start goes on.
import type { ComponentType, ReactNode } from 'react';

export interface InFlightRpcSnapshot {
  count: number;
  /** "{id}({stage},{age}ms)" joined by ", ", or null when nothing waits. */
  summary: string | null;
}

type Step = () => unknown;

export interface StartServices {
  // Diagnostics
  installConsoleMirror: Step;
  // Texts
  initI18n: (language: string | undefined) => unknown;
  changeAppUiLanguage: (language: string) => unknown;
  currentUiLanguage: () => string | undefined;
  // Stores besides settings and local
  initInstanceStore: Step;
  initCapabilityInstanceStore: Step;
  initCredentialStore: Step;
  runEarlyGC: Step;
  runLateGC: Step;
  // Account and deep links
  hydrateAccountStoreFromLocal: Step;
  markAccountStoreHydrated: Step;
  refreshDesktopSession: Step;
  initDeepLinks: Step;
  // Analytics
  initAnalytics: Step;
  // Client database and extension storage
  initDb: Step;
  purgeExpiredExtensionStorage: Step;
  // Shared components
  installPopupPositionLock: Step;
  /** Loads the notification module's `notifyUserError`. */
  loadNotifyUserError: () => Promise<(message: string, options: { dedupeKey: string }) => unknown>;
  // Command bus
  registerAllCommandHandlers: Step;
  registerSurfaceCommands: Step;
  initCrossWindow: Step;
  useTextsForCommandDescriptions: Step;
  pushCommandCatalog: Step;
  getInFlightRpcSnapshot: () => InFlightRpcSnapshot;
  registerCapsuleTargetCommands: Step;
  registerWindowShowToast: Step;
  registerDebugWindowCommands: Step;
  // Extensions
  listenForMetadataUpdates: Step;
  registerExtensionSyncInstances: Step;
  loadBundledExtensions: Step;
  loadExternalExtensions: Step;
  checkExternalExtensionUpdates: Step;
  initExtensionExecutableSync: Step;
  // Executables, shortcuts and gestures
  initExecutableRegistry: Step;
  registerBuiltinExecutables: Step;
  initShortcutManager: Step;
  setupMiniPanelSessionMainEvents: Step;
  setupCursorWordScopeSwitchRequestEvents: Step;
  initGestureManager: Step;
  // Translation window and OCR
  setupTranslationEvents: Step;
  initOcrRecognizerRegistry: Step;
  // Components of the page tree
  TooltipProvider: ComponentType<{ skipDelayMs?: number; children: ReactNode }>;
  PageErrorBoundary: ComponentType<{ children: ReactNode }>;
  HighlightFlashOverlay: ComponentType;
}

export type StartServiceName = keyof StartServices;

let provided: Partial<StartServices> = {};

/** Makes an area's start steps available; later calls add to or replace earlier ones. */
export function provideStartServices(services: Partial<StartServices>): void {
  provided = { ...provided, ...services };
}

export function startService<K extends StartServiceName>(name: K): StartServices[K] | undefined {
  return provided[name];
}

export function resetStartServicesForTests(): void {
  provided = {};
}

/**
 * Runs a provided step and answers its result; a step nobody provided yet is
 * logged as not available and answers undefined.
 */
export async function runStartService<K extends StartServiceName>(
  name: K,
  ...args: StartServices[K] extends (...a: infer A) => unknown ? A : never
): Promise<unknown> {
  const service = provided[name] as unknown as ((...a: unknown[]) => unknown) | undefined;
  if (!service) {
    console.debug(`[bootstrap] ${name} not available yet`);
    return undefined;
  }
  return service(...args);
}
