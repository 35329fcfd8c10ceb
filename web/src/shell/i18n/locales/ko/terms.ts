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
  capabilityKind: {
    'translation': '번역',
    'dictionary': '사전',
    'language-detection': '언어 감지',
    'ocr': '문자 인식',
    'tts': '음성 읽기',
    'text-processing': '텍스트 처리',
    'web-search': '웹 검색',
    'wordbook': '단어장',
  },
} satisfies TextTree;
