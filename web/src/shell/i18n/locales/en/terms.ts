import type { TextTree } from '../../types';

export default {
  terms: {
    sourceLanguage: 'Source language',
    targetLanguage: 'Target language',
    translation: 'Translation',
    ocr: 'OCR',
    capsule: 'Capsule',
    wordCount: 'Word count',
  },
} satisfies TextTree;
