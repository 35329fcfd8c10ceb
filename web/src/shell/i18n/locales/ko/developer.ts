import type { TextTree } from '../../types';

export default {
  feature: {
    app: {
      'selection-translate': {
        name: '선택 번역',
        description: '선택한 텍스트를 번역 패널에서 번역합니다',
      },
      copy: {
        name: '복사',
        description: '텍스트를 클립보드에 복사합니다',
      },
    },
    ocr: {
      capture: {
        name: '화면 텍스트 인식',
        description: '화면 영역을 선택해 텍스트를 인식합니다',
      },
    },
    workflow: {
      'ocr-run': {
        name: '인식 후 번역',
        description: '화면 영역을 캡처하고 텍스트를 인식해 번역합니다',
      },
      'cursor-translate-word': {
        name: '커서 번역',
        description: '커서 아래의 단어나 문장을 찾아봅니다',
      },
      'silent-input-translate-paste': {
        name: '입력 번역',
        description: '입력란의 텍스트를 번역해 번역문으로 바꿉니다',
      },
    },
  },
} satisfies TextTree;
