import type { TextTree } from '../../types';

export default {
  ocr: {
    title: '文字辨識',
    error: {
      disabled: '文字辨識已在設定中關閉。',
    },
  },
  nativeOcr: {
    languagePackMissing: '請使用套件管理員安裝 {{language}} 的 Tesseract 語言資料。',
  },
} satisfies TextTree;
