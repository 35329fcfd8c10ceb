import type { TextTree } from '../../types';

export default {
  ocr: {
    title: '텍스트 인식',
    error: {
      disabled: '텍스트 인식이 설정에서 꺼져 있습니다.',
    },
  },
  nativeOcr: {
    languagePackMissing: '패키지 관리자로 {{language}}용 Tesseract 언어 데이터를 설치하세요.',
  },
} satisfies TextTree;
