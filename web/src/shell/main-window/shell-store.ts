// The main window shell's own state: the section and tabs shown, a switch
// waiting for the unsaved-changes question, and the setup wizard.
import { create } from 'zustand';
import type { NavigationMeta } from './navigation-store';
import { INITIAL_SECTION, isSectionId, slideDirection, type SectionId, type SectionTab, type SettingsTab } from './sections';

export interface SectionTabs {
  translation: SectionTab;
  ocr: SectionTab;
  settings: SettingsTab;
}

interface PendingSwitch {
  section: SectionId;
  tab: string | null;
  meta: NavigationMeta | null;
}

export interface ShellState {
  section: SectionId;
  direction: 'up' | 'down';
  tabs: SectionTabs;
  /** The request details handed to the page now shown, numbered so pages can tell new ones. */
  meta: NavigationMeta | null;
  metaSerial: number;
  extensionsUnsaved: boolean;
  pendingSwitch: PendingSwitch | null;
  workflowsVisited: boolean;
  highlightLanguage: boolean;
  wizardMode: 'reconfigure' | null;
  wizardCompletionShown: boolean;
  /** The wizard's time could not be stored: it stays away until the next start. */
  wizardPutOffForRun: boolean;
}

// The section shown is kept in the page's address (`#section=ID`): when the
// window's web process ends and the host reloads the page, it opens where it was.
const SECTION_PREFIX = '#section=';

/** The section an address fragment names, or null. */
export function sectionOfAddress(hash: string): SectionId | null {
  if (!hash.startsWith(SECTION_PREFIX)) return null;
  let id: string;
  try {
    id = decodeURIComponent(hash.slice(SECTION_PREFIX.length));
  } catch {
    return null;
  }
  return isSectionId(id) ? id : null;
}

function rememberSection(section: SectionId): void {
  if (typeof window === 'undefined' || !window.history) return;
  try {
    window.history.replaceState(window.history.state, '', SECTION_PREFIX + encodeURIComponent(section));
  } catch (error) {
    console.warn('[shell] cannot keep the section in the address:', error);
  }
}

const startSection = (typeof window !== 'undefined' && sectionOfAddress(window.location.hash)) || INITIAL_SECTION;

const INITIAL: ShellState = {
  section: startSection,
  direction: 'up',
  tabs: { translation: 'settings', ocr: 'settings', settings: 'preferences' },
  meta: null,
  metaSerial: 0,
  extensionsUnsaved: false,
  pendingSwitch: null,
  workflowsVisited: false,
  highlightLanguage: false,
  wizardMode: null,
  wizardCompletionShown: false,
  wizardPutOffForRun: false,
};

export const useShellStore = create<ShellState>(() => ({ ...INITIAL }));

export function resetShellForTests(): void {
  useShellStore.setState({ ...INITIAL }, true);
}

function tabsWith(tabs: SectionTabs, section: SectionId, tab: string | null): SectionTabs {
  if (!tab) return tabs;
  if ((section === 'translation' || section === 'ocr') && (tab === 'settings' || tab === 'history')) return { ...tabs, [section]: tab };
  if (section === 'settings' && (tab === 'preferences' || tab === 'storage')) return { ...tabs, settings: tab };
  return tabs;
}

function normalizeMeta(meta: NavigationMeta | null): NavigationMeta | null {
  const install = meta?.extensionInstallRequest;
  if (!meta || !install || install.source === 'manual') return meta;
  const source = install.kind === 'url' ? 'deep-link' : 'file-association';
  return { ...meta, extensionInstallRequest: { ...install, source } };
}

function applySwitch({ section, tab, meta }: PendingSwitch): void {
  useShellStore.setState((state) => ({
    section,
    direction: section === state.section ? state.direction : slideDirection(state.section, section),
    tabs: tabsWith(state.tabs, section, tab),
    meta: normalizeMeta(meta),
    metaSerial: meta ? state.metaSerial + 1 : state.metaSerial,
    pendingSwitch: null,
    workflowsVisited: state.workflowsVisited || section === 'workflows',
    highlightLanguage: state.highlightLanguage || meta?.highlight === 'language',
    extensionsUnsaved: section === 'extensions' ? state.extensionsUnsaved : false,
  }));
  rememberSection(section);
}

/** Switches section; leaving extensions with unsaved changes asks first. */
export function switchSection(section: SectionId, tab: string | null = null, meta: NavigationMeta | null = null): void {
  const state = useShellStore.getState();
  if (section === state.section && !tab && !meta) return;
  const request = { section, tab, meta };
  if (state.section === 'extensions' && section !== 'extensions' && state.extensionsUnsaved) {
    useShellStore.setState({ pendingSwitch: request });
    return;
  }
  applySwitch(request);
}

export function confirmPendingSwitch(): void {
  const pending = useShellStore.getState().pendingSwitch;
  if (pending) applySwitch(pending);
}

export function cancelPendingSwitch(): void {
  useShellStore.setState({ pendingSwitch: null });
}

export function setSectionTab(section: 'translation' | 'ocr' | 'settings', tab: string): void {
  useShellStore.setState((state) => ({ tabs: tabsWith(state.tabs, section, tab) }));
}

export function setExtensionsUnsaved(unsaved: boolean): void {
  useShellStore.setState({ extensionsUnsaved: unsaved });
}

export function clearLanguageHighlight(): void {
  useShellStore.setState({ highlightLanguage: false });
}

export function openSetupWizard(): void {
  useShellStore.setState({ wizardMode: 'reconfigure' });
}
