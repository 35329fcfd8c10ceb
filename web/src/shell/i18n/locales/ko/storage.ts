import type { TextTree } from '../../types';

export default {
  storage: {
    retention: {
      label: '기록 보관',
      none: '보관하지 않음',
      limited: '최근 기록만 보관',
      unlimited: '모두 보관',
    },
    summary: {
      title: '저장 공간 사용량',
      total: '합계: {{size}}',
      noUsage: '저장된 데이터가 없습니다.',
      translationHistory: '번역 기록',
      ocrHistory: 'OCR 기록',
      serviceStorage: '서비스 저장 공간',
    },
    count: {
      entries_one: '기록 {{count}}개',
      entries_other: '기록 {{count}}개',
      captures_one: '캡처 {{count}}개',
      captures_other: '캡처 {{count}}개',
    },
    clear: {
      historyConfirm: '"{{name}}"의 기록을 삭제할까요? 되돌릴 수 없습니다.',
      success: '기록을 삭제했습니다.',
      failed: '기록을 삭제하지 못했습니다.',
    },
    management: {
      historyTitle: '기록 저장 공간',
      historyDescription: '서비스와 기능별 번역 기록',
      ocrTitle: 'OCR 기록',
      ocrDescription: '텍스트 인식이 보관한 화면 캡처',
      serviceTitle: '서비스 저장 공간',
      serviceDescription: '확장 프로그램과 서비스가 보관하는 데이터와 파일',
      loadFailed: '저장 공간 사용량을 불러오지 못했습니다.',
      ocrHistoryConfirm: 'OCR 캡처를 모두 삭제할까요? 되돌릴 수 없습니다.',
      clearExtensionConfirm: '"{{name}}"이(가) 저장한 데이터를 삭제할까요? 되돌릴 수 없습니다.',
      noHistories: '저장된 기록이 없습니다.',
      clearAll: '모두 삭제',
      openHistorySettings: '기록 설정',
      goToTranslationHistory: '번역 기록 설정',
      goToOcrHistory: 'OCR 기록 설정',
      openOwner: '열기',
      ownerHost: '기본 제공',
      ownerWorkflow: '워크플로 "{{name}}"',
    },
  },
} satisfies TextTree;
