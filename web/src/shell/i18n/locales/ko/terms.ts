import type { TextTree } from '../../types';

export default {
  terms: {
    sourceLanguage: '원본 언어',
    targetLanguage: '대상 언어',
    translation: '번역',
    ocr: 'OCR',
    capsule: '캡슐',
    wordCount: '글자 수',
  },
} satisfies TextTree;
