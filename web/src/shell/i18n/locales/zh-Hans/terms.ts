import type { TextTree } from '../../types';

export default {
  terms: {
    sourceLanguage: '源语言',
    targetLanguage: '目标语言',
    translation: '翻译',
    ocr: 'OCR',
    capsule: '胶囊',
    wordCount: '字数',
  },
} satisfies TextTree;
