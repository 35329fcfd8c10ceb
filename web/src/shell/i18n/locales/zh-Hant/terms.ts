import type { TextTree } from '../../types';

export default {
  terms: {
    sourceLanguage: '來源語言',
    targetLanguage: '目標語言',
    translation: '翻譯',
    ocr: 'OCR',
    capsule: '膠囊',
    wordCount: '字數',
  },
  capabilityKind: {
    'translation': '翻譯',
    'dictionary': '詞典',
    'language-detection': '語言偵測',
    'ocr': '文字辨識',
    'tts': '朗讀',
    'text-processing': '文字處理',
    'web-search': '網頁搜尋',
    'wordbook': '生詞本',
  },
} satisfies TextTree;
