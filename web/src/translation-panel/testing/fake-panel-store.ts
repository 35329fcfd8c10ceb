// A stand-in for the translation panel state store in the panel's tests:
// the fields the panel reads, actions that record their calls and apply
// the few effects the panel's behaviour depends on.
import { vi } from 'vitest';
import { createStore } from 'zustand/vanilla';

import type { PanelStore, PanelStoreState } from '../panel-store';

export function fakePanelStore(initial: Partial<PanelStoreState> = {}): PanelStore {
  return createStore<PanelStoreState>((set, get) => ({
    inputText: '',
    inputContext: null,
    sourceLang: null,
    targetLang: 'en',
    sources: {},
    staticSourceConfigs: [],
    isTranslating: false,
    detectedLang: null,
    detectedBy: null,
    showTokenMode: true,
    activeWords: [],
    targetLangJustSwitched: false,
    filteredServices: [],
    isManageMode: false,
    isApplyingManageChanges: false,
    manageDirty: false,
    correlationId: null,
    setInput: vi.fn((text: string) => set(text.trim() === '' ? { inputText: text, sources: {}, isTranslating: false } : { inputText: text })),
    setLanguages: vi.fn((sourceLang: string | null, targetLang: string) => set({ sourceLang, targetLang })),
    setShowTokenMode: vi.fn((showTokenMode: boolean) => set({ showTokenMode })),
    requestTranslate: vi.fn(() => {
      if (get().inputText.trim() === '' || get().isManageMode) return;
      set({ isTranslating: true, correlationId: crypto.randomUUID() });
    }),
    requestCancel: vi.fn(() => set({ isTranslating: false })),
    requestCapabilityInstanceRef: vi.fn(),
    requestLookupWords: vi.fn((words: string[]) => set({ activeWords: words })),
    activateFiltered: vi.fn((id: string) => set({ filteredServices: get().filteredServices.filter((f) => f.id !== id) })),
    dismissWord: vi.fn(() => set({ activeWords: [] })),
    activateWordLookup: vi.fn(),
    enterManageMode: vi.fn(() => set({ isManageMode: true })),
    markManageDirty: vi.fn(() => set({ manageDirty: true })),
    exitManageMode: vi.fn(() => set({ isManageMode: false })),
    reset: vi.fn(() => set({ inputText: '', sources: {}, isTranslating: false, correlationId: null, staticSourceConfigs: [] })),
    clearResults: vi.fn(() => set({ sources: {}, isTranslating: false, correlationId: null })),
    showStaticResultSession: vi.fn(),
    showLiveMiniSession: vi.fn(),
    ...initial,
  }));
}
