// What the main window's shell takes from other areas: their pages, the
// feedback dialog, the setup wizard, analytics, the account, and the sizes of
// what they store. Each area registers its part at start; until it does, the
// shell shows what it can without it.
import type { ComponentType } from 'react';
import { create } from 'zustand';
import type { SectionId } from './sections';

export interface SectionPageProps {
  /** The tab chosen by a navigation request, for sections with tabs. */
  tab: string | null;
  onTabChange: (tab: string) => void;
  /** The rest of the navigation request (service to configure, extension to select...). */
  meta: Record<string, unknown> | null;
  /** Grows with every navigation request that carried details, so a page can act on each once. */
  requestSerial: number;
  /** Pages that can hold unsaved changes report them here (the extensions page). */
  onUnsavedChange?: (unsaved: boolean) => void;
}

export type SetupWizardMode = 'required' | 'reconfigure';

/** How the wizard ended: `saved` false when its time could not be stored and it is put off for this run only. */
export interface SetupWizardOutcome {
  saved: boolean;
}

export interface SetupWizardProps {
  mode: SetupWizardMode;
  onCompleted: (outcome?: SetupWizardOutcome) => void;
  onDismissed: (outcome?: SetupWizardOutcome) => void;
  onExit?: () => void;
  onCompletionScreenChange: (shown: boolean) => void;
}

export type AccountButtonState = 'signedOut' | 'pending' | 'checking' | 'signedIn' | 'error';

export interface AccountStatus {
  signedIn: boolean;
  /** The account state the title-bar button shows; "signedIn"/"signedOut" follow `signedIn` when absent. */
  status?: AccountButtonState;
  userId?: string;
  displayName?: string;
  email?: string;
  /** The user's picture, or null when there is none. */
  image?: string | null;
}

export interface HistoryUsageCapability {
  ownerKind: 'instance' | 'workflow' | 'host';
  ownerId: string;
  ownerName: string;
  capability: string;
  capabilityLabel: string;
  /** The capability whose stored results the row counts and its clear button deletes. */
  capabilityInstanceRefKey?: string;
  /** The service instance whose history settings open on the services page. */
  configInstanceId?: string;
  bytes: number;
  entries: number;
}

export interface ServiceStorageUsage {
  namespace: string;
  ownerName: string;
  extensionId?: string;
  removed: boolean;
  bytes: number;
}

export interface StorageSources {
  historyUsage?: () => Promise<HistoryUsageCapability[]>;
  clearCapabilityHistory?: (item: HistoryUsageCapability) => Promise<void>;
  serviceStorageUsage?: () => Promise<ServiceStorageUsage[]>;
  clearServiceStorage?: (item: ServiceStorageUsage) => Promise<void>;
  clearOcrHistory?: () => Promise<void>;
  /** The number of kept OCR captures (rows of the history). */
  ocrCaptureTotal?: () => Promise<number>;
}

export interface AnalyticsHooks {
  trackScreenView?: (screen: string, params: Record<string, string>) => Promise<void> | void;
  setAnalyticsCaptureEnabled?: (enabled: boolean) => Promise<void> | void;
  identifyAnalyticsAccount?: (accountId: string) => Promise<void> | void;
  /** Forgets the signed-in account's identity (at sign-out). */
  resetAnalyticsAccount?: () => Promise<void> | void;
}

export interface MainWindowIntegrations {
  pages: Partial<Record<SectionId, ComponentType<SectionPageProps>>>;
  SetupWizard?: ComponentType<SetupWizardProps>;
  openFeedbackDialog?: (source: string) => void;
  useAccountStatus?: () => AccountStatus;
  analytics: AnalyticsHooks;
  storage: StorageSources;
  /** Starts loading the statistics of the last 7 days (when switching to statistics). */
  preloadStatistics?: () => void;
  /** Starts loading the first history page (when opening the translation history tab). */
  preloadHistory?: () => void;
  /** Start-up work of the shell (the version notice, the automatic update check); may answer a clean-up. */
  startupEffects?: Array<() => void | (() => void)>;
  /** Dialogs other areas keep over the whole window (feedback, updates), by name. */
  overlays: Record<string, ComponentType>;
}

interface IntegrationsState extends MainWindowIntegrations {
  set: (patch: Partial<MainWindowIntegrations>) => void;
}

export const useMainWindowIntegrations = create<IntegrationsState>((set) => ({
  pages: {},
  analytics: {},
  storage: {},
  overlays: {},
  set: (patch) => set(patch),
}));

/** Registers parts of the main window that belong to other areas. */
export function registerMainWindowIntegrations(patch: Partial<MainWindowIntegrations>): void {
  const current = useMainWindowIntegrations.getState();
  useMainWindowIntegrations.getState().set({
    ...patch,
    pages: { ...current.pages, ...patch.pages },
    analytics: { ...current.analytics, ...patch.analytics },
    storage: { ...current.storage, ...patch.storage },
    overlays: { ...current.overlays, ...patch.overlays },
    startupEffects: patch.startupEffects ? [...(current.startupEffects ?? []), ...patch.startupEffects] : current.startupEffects,
  });
}

export function registerSectionPage(section: SectionId, page: ComponentType<SectionPageProps>): void {
  registerMainWindowIntegrations({ pages: { [section]: page } });
}
