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
} satisfies TextTree;
