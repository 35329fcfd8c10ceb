// The panel's view of the translation panel state store. The store itself
// (its actions, its stream wiring) belongs to the translation engine's area;
// the page binds it here once at start, and every panel module reads it
// through this one seam.
import { useStore, type StoreApi } from 'zustand';

export type ResultStatus = 'idle' | 'loading' | 'done' | 'error';

export type ResultItem = Record<string, unknown> & { type: string };

export interface Failure {
  message: string;
  details?: string;
  [key: string]: unknown;
}

export interface ResultEntry {
  status: ResultStatus;
  results: ResultItem[];
  failure: Failure | null;
  fromHistory?: boolean;
}

export interface StaticSourceConfig {
  id: string;
  name: string;
  extensionId: string;
  enabled: boolean;
  displayMode: DisplayMode;
  order: number;
  settingsDisabled: boolean;
}

export type DisplayMode = 'expanded' | 'collapsed-lazy' | 'collapsed-eager';

export interface FilteredService {
  id: string;
  ownerRefKey?: string;
  name: string;
  extensionId: string;
  reason: string;
  conditionField?: string;
  conditionValue?: unknown;
}

export interface RequestTranslateOptions {
  forceRefresh?: boolean;
  capabilityInstanceRefKeys?: string[];
  skipDefaultRouting?: boolean;
  trigger?: string;
  translationOrigin?: string;
  sourceProcess?: string;
  windowTitle?: string;
  context?: string;
  saveToHistory?: boolean;
  reuseHistory?: unknown;
  strategy?: string;
  openIntent?: 'explicitOpen' | null;
}

export interface ResultSession {
  sessionId: string;
  [key: string]: unknown;
}

export interface PanelStoreState {
  inputText: string;
  inputContext: string | null;
  sourceLang: string | null;
  targetLang: string;
  sources: Record<string, ResultEntry>;
  staticSourceConfigs: StaticSourceConfig[];
  isTranslating: boolean;
  detectedLang: string | null;
  detectedBy: string | null;
  showTokenMode: boolean;
  activeWords: string[];
  targetLangJustSwitched: boolean;
  filteredServices: FilteredService[];
  isManageMode: boolean;
  isApplyingManageChanges: boolean;
  manageDirty: boolean;
  correlationId: string | null;
  pendingActivationIds?: Set<string>;
  setInput: (text: string) => void;
  setLanguages: (source: string | null, target: string, options?: { persist?: boolean }) => void;
  setShowTokenMode: (on: boolean) => void;
  requestTranslate: (options?: RequestTranslateOptions) => void;
  requestCancel: () => void;
  requestCapabilityInstanceRef: (ref: string, options?: { forceRefresh?: boolean }) => void;
  requestLookupWords: (words: string[], options?: { translationOrigin?: string; reuseHistory?: unknown }) => void;
  activateFiltered: (id: string) => void;
  dismissWord: () => void;
  activateWordLookup: (sentence: string, word: string, options?: { translationOrigin?: string; reuseHistory?: unknown }) => void;
  enterManageMode: () => void;
  markManageDirty: () => void;
  exitManageMode: () => void | Promise<void>;
  reset: () => void;
  clearResults: () => void;
  showStaticResultSession: (input: { session: ResultSession; sourceId?: string; sourceName?: string }) => void;
  showLiveMiniSession: (input: { session: ResultSession; liveCorrelationId: string }) => void;
}

export type PanelStore = StoreApi<PanelStoreState>;

let bound: PanelStore | null = null;

/** Binds the panel modules to the translation panel state store. */
export function bindPanelStore(store: PanelStore | null): void {
  bound = store;
}

export function panelStore(): PanelStore {
  if (!bound) throw new Error('Translation panel store is not bound');
  return bound;
}

export function hasPanelStore(): boolean {
  return bound !== null;
}

export function usePanelStore<T>(selector: (state: PanelStoreState) => T): T {
  return useStore(panelStore(), selector);
}
