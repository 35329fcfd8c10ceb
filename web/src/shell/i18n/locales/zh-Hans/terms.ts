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
  capabilityKind: {
    'translation': '翻译',
    'dictionary': '词典',
    'language-detection': '语言检测',
    'ocr': '文字识别',
    'tts': '朗读',
    'text-processing': '文本处理',
    'web-search': '网页搜索',
    'wordbook': '生词本',
  },
} satisfies TextTree;
