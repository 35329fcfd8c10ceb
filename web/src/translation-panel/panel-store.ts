// The panel modules reach the translation panel state store through this one
// seam: the page binds the window's store at start, tests bind their own.
import { useStore, type StoreApi } from 'zustand';

import type { TranslationStoreState } from './store';

export type PanelStoreState = TranslationStoreState;
export type PanelStore = StoreApi<TranslationStoreState>;
export type { ResultEntry, ResultItem, FailureRecord, FilteredSource } from '../translation-engine/types';
export type { ResultSession, StaticSourceConfig, TranslateRequestOptions } from './store';

export type DisplayMode = 'expanded' | 'collapsed-lazy' | 'collapsed-eager';

let bound: PanelStore | null = null;

export function bindPanelStore(store: PanelStore | null): void {
  bound = store;
}

export function panelStore(): PanelStore {
  if (!bound) throw new Error('Translation panel store is not bound');
  return bound;
}

export function usePanelStore<T>(selector: (state: PanelStoreState) => T): T {
  return useStore(panelStore(), selector);
}

export function hasBoundPanelStore(): boolean {
  return bound !== null;
}
