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
  capabilityKind: {
    'translation': '翻訳',
    'dictionary': '辞書',
    'language-detection': '言語判定',
    'ocr': '文字認識',
    'tts': '読み上げ',
    'text-processing': 'テキスト処理',
    'web-search': 'Web 検索',
    'wordbook': '単語帳',
  },
} satisfies TextTree;
