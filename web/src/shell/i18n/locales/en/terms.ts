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
  capabilityKind: {
    'translation': 'Translation',
    'dictionary': 'Dictionary',
    'language-detection': 'Language detection',
    'ocr': 'Text recognition',
    'tts': 'Speech',
    'text-processing': 'Text processing',
    'web-search': 'Web search',
    'wordbook': 'Wordbook',
  },
} satisfies TextTree;
