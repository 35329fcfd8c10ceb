import type { TextTree } from '../../types';

export default {
  terms: {
    sourceLanguage: '翻訳元の言語',
    targetLanguage: '翻訳先の言語',
    translation: '翻訳',
    ocr: 'OCR',
    capsule: 'カプセル',
    wordCount: '文字数',
  },
} satisfies TextTree;
