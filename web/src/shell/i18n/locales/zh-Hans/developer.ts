import type { TextTree } from '../../types';

export default {
  feature: {
    app: {
      'selection-translate': {
        name: '划词翻译',
        description: '在翻译面板中翻译选中的文字',
      },
      copy: {
        name: '复制',
        description: '将文字复制到剪贴板',
      },
    },
    ocr: {
      capture: {
        name: '识别屏幕文字',
        description: '框选屏幕区域并识别其中的文字',
      },
    },
    workflow: {
      'ocr-run': {
        name: '识别并翻译',
        description: '截取屏幕区域，识别文字后进行翻译',
      },
      'cursor-translate-word': {
        name: '光标取词',
        description: '查询光标下的单词或句子',
      },
      'silent-input-translate-paste': {
        name: '输入翻译',
        description: '翻译输入框中的文字，并用译文替换原文',
      },
    },
  },
} satisfies TextTree;
