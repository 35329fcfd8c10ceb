import type { TextTree } from '../../types';

export default {
  ocr: {
    title: '文字辨識',
    error: {
      disabled: '文字辨識已在設定中關閉。',
      captureInProgress: '上一次截圖仍在進行中',
      noService: '未設定 OCR 能力',
    },
    captureFailedWithReason: '截圖失敗：{{reason}}',
  },
  nativeOcr: {
    languagePackMissing: '請使用套件管理員安裝 {{language}} 的 Tesseract 語言資料。',
  },
} satisfies TextTree;
