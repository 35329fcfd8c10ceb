// Names and limits shared by the OCR flows, the registry and the import.
export const ocrConstants = {
  WINDOW_LABEL: 'ocr',
  NATIVE_WINDOWS_OCR_ID: 'native:windows-ocr',
  NATIVE_HOST_PROVIDER_ID: 'host:ocr:native',
  DEFAULT_LANG: 'auto',
  RECOGNIZE_TIMEOUT_MS: 30000,
  HISTORY_PAGE_SIZE: 50,
  EVENT_CAPTURE_DONE: 'ocr:capture:done',
  EVENT_CAPTURE_CANCEL: 'ocr:capture:cancel',
  EVENT_HYDRATE: 'ocr:store:hydrate',
} as const;

export const OCR_SETTINGS = {
  enabled: 'ocr.enabled',
  language: 'ocr.language',
  autoCopy: 'ocr.autoCopy',
  cjkLatinSpace: 'ocr.cjkLatinSpace',
  nativeTextJoinFallback: 'ocr.nativeTextJoinFallback',
  appendMode: 'ocr.appendMode',
  multiModeMaxCaptures: 'ocr.multiModeMaxCaptures',
  historyRetention: 'ocr.historyRetention',
  historyMaxEntries: 'ocr.historyMaxEntries',
  defaultSet: 'ocr.defaultSet',
  showImage: 'ocr.showImage',
  showRegions: 'ocr.showRegions',
  autoHide: 'ocr.autoHide',
  rememberSelection: 'ocr.rememberSelection',
} as const;

export type OcrSourceKind = 'screenshot' | 'file-import' | 'drag-drop' | 'clipboard-image';
