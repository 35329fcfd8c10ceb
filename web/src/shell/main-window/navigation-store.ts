// Requests to open a section of the main window, from command-bus commands,
// deep links and the pages themselves; and the change counters of the
// history and the library.
import { create } from 'zustand';
import type { SectionId } from './sections';

export type ExtensionInstallRequest =
  | { kind: 'url'; url: string; source?: string }
  | { kind: 'file'; filePath: string; source?: string };

export interface NavigationMeta {
  configInstanceId?: string;
  configTab?: string;
  highlightCapabilityRef?: string;
  openCapabilityHistorySettingsId?: string;
  selectExtensionId?: string;
  extensionInstallRequest?: ExtensionInstallRequest;
  highlightFeatureId?: string;
  createWorkflowFromTemplateId?: string;
  highlight?: 'language';
}

export interface NavigationRequestState {
  pendingSection: SectionId | null;
  pendingTab: string | null;
  pendingMeta: NavigationMeta | null;
  request: (section: SectionId, tab?: string | null, meta?: NavigationMeta | null) => void;
  clear: () => void;
}

export const useNavigationRequest = create<NavigationRequestState>((set) => ({
  pendingSection: null,
  pendingTab: null,
  pendingMeta: null,
  request: (section, tab = null, meta = null) => set({ pendingSection: section, pendingTab: tab, pendingMeta: meta }),
  clear: () => set({ pendingSection: null, pendingTab: null, pendingMeta: null }),
}));

/** Asks the main window to open a section (and a tab, and what to show in it). */
export function requestNavigation(section: SectionId, tab?: string | null, meta?: NavigationMeta | null): void {
  useNavigationRequest.getState().request(section, tab, meta);
}

/** `window.openLanguageSettings`: settings, preferences, the language row highlighted. */
export function openLanguageSettings(): void {
  requestNavigation('settings', 'preferences', { highlight: 'language' });
}

interface Counter {
  version: number;
  bump: () => void;
}

const createCounter = () => create<Counter>((set) => ({ version: 0, bump: () => set((s) => ({ version: s.version + 1 })) }));

/** Grows whenever the translation history changes. */
export const useHistoryVersion = createCounter();
/** Grows whenever the library changes. */
export const useLibraryVersion = createCounter();
export const bumpHistoryVersion = () => useHistoryVersion.getState().bump();
export const bumpLibraryVersion = () => useLibraryVersion.getState().bump();
