import type { TextTree } from '../../types';

export default {
  feature: {
    app: {
      'selection-translate': {
        name: '選取翻譯',
        description: '在翻譯面板中翻譯選取的文字',
      },
      copy: {
        name: '複製',
        description: '將文字複製到剪貼簿',
      },
    },
    ocr: {
      capture: {
        name: '辨識螢幕文字',
        description: '框選螢幕區域並辨識其中的文字',
      },
    },
    workflow: {
      'ocr-run': {
        name: '辨識並翻譯',
        description: '擷取螢幕區域，辨識文字後進行翻譯',
      },
      'cursor-translate-word': {
        name: '游標取詞',
        description: '查詢游標下的單字或句子',
      },
      'silent-input-translate-paste': {
        name: '輸入翻譯',
        description: '翻譯輸入框中的文字，並以譯文取代原文',
      },
    },
  },
} satisfies TextTree;
