// What the OCR window shows: the current image and its recognition, and in
// multi-image mode the filmstrip of captures with one projected as current.
// Each window has its own copy; main's is the source of truth (see bridge.ts).
import { create } from 'zustand';
import type { OcrSourceKind } from '../constants';
import type { OcrErrorInfo, OcrRegion, QrCodeResult } from '../types';

export type OcrStatus = 'idle' | 'recognizing' | 'done' | 'error' | 'noService';
export type OcrCaptureStatus = 'queued' | 'recognizing' | 'done' | 'error';

export interface OcrCaptureItem {
  sessionId: number;
  captureId: string;
  imagePath: string;
  imageWidth: number;
  imageHeight: number;
  status: OcrCaptureStatus;
  text: string | null;
  recognizeError: OcrErrorInfo | null;
  qrCodes: QrCodeResult[] | null;
  regions: OcrRegion[] | null;
  serviceId: string;
  lang: string;
  sourceKind: OcrSourceKind | string;
  elapsedMs: number | null;
  fromCache: boolean;
}

export interface OcrStateSnapshot {
  status: OcrStatus;
  imagePath: string | null;
  imageWidth: number;
  imageHeight: number;
  text: string | null;
  recognizeError: OcrErrorInfo | null;
  qrCodes: QrCodeResult[] | null;
  regions: OcrRegion[] | null;
  currentServiceId: string | null;
  currentLang: string;
  currentSessionId: number;
  currentCaptureId: string | null;
  currentSourceKind: string | null;
  recognizeElapsedMs: number | null;
  recognizeFromCache: boolean;
}

export interface OcrDebugState extends OcrStateSnapshot {
  appendMode: boolean;
  captures: OcrCaptureItem[];
  selectedCaptureIndex: number;
}

export interface OcrActions {
  beginCapture(
    sessionId: number,
    imagePath: string,
    width: number,
    height: number,
    serviceId: string | null,
    lang: string,
    sourceKind?: string,
    captureId?: string | null,
  ): void;
  setRecognizeResult(text: string, regions?: OcrRegion[] | null, elapsedMs?: number | null, fromCache?: boolean): void;
  setRecognizeError(error: OcrErrorInfo, elapsedMs?: number | null, fromCache?: boolean): void;
  setQrResult(codes: QrCodeResult[] | null): void;
  setNoService(): void;
  setService(serviceId: string | null): void;
  setLanguage(lang: string): void;
  setText(text: string | null): void;
  reset(): void;
  beginReRecognize(): void;
  clearResult(): void;
  toggleAppendMode(): void;
  setAppendModeEnabled(enabled: boolean): void;
  filmstripQueueCaptures(entries: OcrCaptureItem[]): void;
  filmstripAddCapture(entry: OcrCaptureItem): void;
  filmstripSetResult(sessionId: number, text: string, regions?: OcrRegion[] | null, elapsedMs?: number | null, fromCache?: boolean): void;
  filmstripSetError(sessionId: number, error: OcrErrorInfo, elapsedMs?: number | null, fromCache?: boolean): void;
  filmstripSetQr(sessionId: number, codes: QrCodeResult[] | null): void;
  filmstripDeleteCapture(sessionId: number): void;
  filmstripSelect(index: number): void;
  filmstripBatchDeleteCaptures(sessionIds: number[]): void;
  mergeCaptureListText(): string | null;
}

export type OcrState = OcrDebugState & OcrActions;

const EMPTY_SNAPSHOT: OcrStateSnapshot = {
  status: 'idle',
  imagePath: null,
  imageWidth: 0,
  imageHeight: 0,
  text: null,
  recognizeError: null,
  qrCodes: null,
  regions: null,
  currentServiceId: null,
  currentLang: 'auto',
  currentSessionId: 0,
  currentCaptureId: null,
  currentSourceKind: null,
  recognizeElapsedMs: null,
  recognizeFromCache: false,
};

const INITIAL: OcrDebugState = { ...EMPTY_SNAPSHOT, appendMode: false, captures: [], selectedCaptureIndex: -1 };

const FINAL_IGNORING: OcrStatus[] = ['noService', 'idle'];

/** The store fields that show filmstrip entry `index` (the empty projection when there is none). */
export function projectCapture(captures: OcrCaptureItem[], index: number): Partial<OcrDebugState> {
  const entry = index >= 0 ? captures[index] : undefined;
  if (!entry) return { ...EMPTY_SNAPSHOT, selectedCaptureIndex: -1 };
  return {
    selectedCaptureIndex: index,
    status: entry.status === 'queued' ? 'recognizing' : entry.status,
    imagePath: entry.imagePath,
    imageWidth: entry.imageWidth,
    imageHeight: entry.imageHeight,
    text: entry.text,
    recognizeError: entry.recognizeError,
    qrCodes: entry.qrCodes,
    regions: entry.regions,
    currentServiceId: entry.serviceId,
    currentLang: entry.lang,
    currentSessionId: entry.sessionId,
    currentCaptureId: entry.captureId,
    currentSourceKind: entry.sourceKind,
    recognizeElapsedMs: entry.elapsedMs,
    recognizeFromCache: entry.fromCache,
  };
}

function upsertBySession(captures: OcrCaptureItem[], entry: OcrCaptureItem): { captures: OcrCaptureItem[]; index: number } {
  const at = captures.findIndex((c) => c.sessionId === entry.sessionId);
  if (at < 0) return { captures: [...captures, entry], index: captures.length };
  const next = captures.slice();
  next[at] = entry;
  return { captures: next, index: at };
}

/** The current image as a filmstrip entry, or null when there is none to enter. */
function currentAsEntry(s: OcrDebugState): OcrCaptureItem | null {
  if (!s.imagePath || !s.currentServiceId || s.currentSessionId <= 0) return null;
  const existing = s.captures.find((c) => c.sessionId === s.currentSessionId);
  const status: OcrCaptureStatus = s.status === 'done' || s.status === 'error' || s.status === 'recognizing' ? s.status : 'recognizing';
  return {
    sessionId: s.currentSessionId,
    captureId: existing?.captureId ?? s.currentCaptureId ?? `session-${s.currentSessionId}`,
    imagePath: s.imagePath,
    imageWidth: s.imageWidth,
    imageHeight: s.imageHeight,
    status,
    text: s.text,
    recognizeError: s.recognizeError,
    qrCodes: s.qrCodes,
    regions: s.regions,
    serviceId: s.currentServiceId,
    lang: s.currentLang,
    sourceKind: existing?.sourceKind ?? s.currentSourceKind ?? 'screenshot',
    elapsedMs: s.recognizeElapsedMs,
    fromCache: s.recognizeFromCache,
  };
}

/** Entering multi-image mode: the current image becomes the first (selected) entry when there is one. */
export function enterAppendMode(s: OcrDebugState): Partial<OcrDebugState> {
  const entry = currentAsEntry(s);
  if (!entry) return { appendMode: true, captures: [], selectedCaptureIndex: -1 };
  const { captures, index } = upsertBySession(s.captures, entry);
  return { appendMode: true, captures, selectedCaptureIndex: index };
}

const leaveAppendMode: Partial<OcrDebugState> = { appendMode: false, captures: [], selectedCaptureIndex: -1 };

export function createOcrStore() {
  return create<OcrState>()((set, get) => {
    const updateEntry = (sessionId: number, change: Partial<OcrCaptureItem>) => {
      const s = get();
      const at = s.captures.findIndex((c) => c.sessionId === sessionId);
      if (at < 0) return;
      const captures = s.captures.slice();
      captures[at] = { ...captures[at], ...change };
      set(at === s.selectedCaptureIndex ? { captures, ...projectCapture(captures, at) } : { captures });
    };
    const removeEntries = (sessionIds: number[]) => {
      const s = get();
      const drop = new Set(sessionIds);
      const before = s.captures.slice(0, Math.max(0, s.selectedCaptureIndex)).filter((c) => drop.has(c.sessionId)).length;
      const captures = s.captures.filter((c) => !drop.has(c.sessionId));
      const selection = Math.min(s.selectedCaptureIndex - before, captures.length - 1);
      set({ captures, ...projectCapture(captures, selection) });
    };
    return {
      ...INITIAL,
      beginCapture: (sessionId, imagePath, width, height, serviceId, lang, sourceKind = 'screenshot', captureId) =>
        set({
          status: 'recognizing',
          imagePath,
          imageWidth: width,
          imageHeight: height,
          text: null,
          recognizeError: null,
          qrCodes: null,
          regions: null,
          currentServiceId: serviceId,
          currentLang: lang,
          currentSessionId: sessionId,
          currentCaptureId: captureId ?? null,
          currentSourceKind: sourceKind,
          recognizeElapsedMs: null,
          recognizeFromCache: false,
        }),
      setRecognizeResult: (text, regions = null, elapsedMs = null, fromCache = false) => {
        if (FINAL_IGNORING.includes(get().status)) return;
        set({ text, recognizeError: null, status: 'done', regions: regions ?? null, recognizeElapsedMs: elapsedMs, recognizeFromCache: fromCache });
      },
      setRecognizeError: (error, elapsedMs = null, fromCache = false) => {
        if (FINAL_IGNORING.includes(get().status)) return;
        set({ text: null, recognizeError: error, status: 'error', recognizeElapsedMs: elapsedMs, recognizeFromCache: fromCache });
      },
      setQrResult: (codes) => {
        if (FINAL_IGNORING.includes(get().status)) return;
        set({ qrCodes: codes });
      },
      setNoService: () => set({ status: 'noService' }),
      setService: (currentServiceId) => set({ currentServiceId }),
      setLanguage: (currentLang) => set({ currentLang }),
      setText: (text) => set({ text }),
      reset: () => set({ ...INITIAL }),
      beginReRecognize: () => {
        if (!get().imagePath) return;
        set({ status: 'recognizing', text: null, recognizeError: null, recognizeElapsedMs: null, recognizeFromCache: false });
      },
      clearResult: () =>
        set({
          ...EMPTY_SNAPSHOT,
          currentServiceId: get().currentServiceId,
          currentLang: get().currentLang,
          captures: [],
          selectedCaptureIndex: -1,
        }),
      toggleAppendMode: () => set(get().appendMode ? leaveAppendMode : enterAppendMode(get())),
      setAppendModeEnabled: (enabled) => {
        if (get().appendMode === enabled) return;
        set(enabled ? enterAppendMode(get()) : leaveAppendMode);
      },
      filmstripQueueCaptures: (entries) => {
        if (entries.length === 0) return;
        let captures = get().captures;
        for (const entry of entries) captures = upsertBySession(captures, entry).captures;
        const selected = get().selectedCaptureIndex;
        if (selected < 0) {
          const first = captures.findIndex((c) => c.sessionId === entries[0].sessionId);
          set({ captures, ...projectCapture(captures, first) });
        } else set({ captures });
      },
      filmstripAddCapture: (entry) => {
        const { captures, index } = upsertBySession(get().captures, entry);
        set({ captures, ...projectCapture(captures, index) });
      },
      filmstripSetResult: (sessionId, text, regions = null, elapsedMs = null, fromCache = false) =>
        updateEntry(sessionId, { text, regions: regions ?? null, recognizeError: null, status: 'done', elapsedMs, fromCache }),
      filmstripSetError: (sessionId, error, elapsedMs = null, fromCache = false) =>
        updateEntry(sessionId, { text: null, recognizeError: error, status: 'error', elapsedMs, fromCache }),
      filmstripSetQr: (sessionId, codes) => updateEntry(sessionId, { qrCodes: codes }),
      filmstripDeleteCapture: (sessionId) => {
        if (!get().captures.some((c) => c.sessionId === sessionId)) return;
        removeEntries([sessionId]);
      },
      filmstripSelect: (index) => {
        const { captures } = get();
        if (index < 0 || index >= captures.length) return;
        set(projectCapture(captures, index));
      },
      filmstripBatchDeleteCaptures: (sessionIds) => removeEntries(sessionIds),
      mergeCaptureListText: () => {
        const texts = get()
          .captures.filter((c) => c.status === 'done' && !!c.text)
          .map((c) => c.text as string);
        if (texts.length === 0) return null;
        const text = texts.join('\n\n');
        set({ text, status: 'done', recognizeError: null });
        return text;
      },
    };
  });
}

/** This window's OCR store. */
export const useOcrStore = createOcrStore();

export function selectOcrStateSnapshot(s: OcrDebugState): OcrStateSnapshot {
  return {
    status: s.status,
    imagePath: s.imagePath,
    imageWidth: s.imageWidth,
    imageHeight: s.imageHeight,
    text: s.text,
    recognizeError: s.recognizeError,
    qrCodes: s.qrCodes,
    regions: s.regions,
    currentServiceId: s.currentServiceId,
    currentLang: s.currentLang,
    currentSessionId: s.currentSessionId,
    currentCaptureId: s.currentCaptureId,
    currentSourceKind: s.currentSourceKind,
    recognizeElapsedMs: s.recognizeElapsedMs,
    recognizeFromCache: s.recognizeFromCache,
  };
}

export function selectOcrDebugState(s: OcrDebugState): OcrDebugState {
  return { ...selectOcrStateSnapshot(s), appendMode: s.appendMode, captures: s.captures, selectedCaptureIndex: s.selectedCaptureIndex };
}

/** Merging the filmstrip's texts is offered once every entry is final and one has text. */
export function canMergeCaptures(captures: OcrCaptureItem[]): boolean {
  return (
    captures.length > 0 &&
    captures.every((c) => c.status === 'done' || c.status === 'error') &&
    captures.some((c) => c.status === 'done' && !!c.text)
  );
}

export function resetOcrStoreForTests(): void {
  useOcrStore.getState().reset();
}
