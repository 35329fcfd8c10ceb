import type { TextTree } from '../../types';

export default {
  ocr: {
    title: '텍스트 인식',
    error: {
      disabled: '텍스트 인식이 설정에서 꺼져 있습니다.',
      captureInProgress: '이전 캡처가 아직 진행 중입니다',
      noService: 'OCR 기능이 구성되지 않았습니다',
    },
    captureFailedWithReason: '스크린샷 실패: {{reason}}',
  },
  nativeOcr: {
    languagePackMissing: '패키지 관리자로 {{language}}용 Tesseract 언어 데이터를 설치하세요.',
  },
} satisfies TextTree;
