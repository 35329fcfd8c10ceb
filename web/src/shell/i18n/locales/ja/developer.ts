import type { TextTree } from '../../types';

export default {
  feature: {
    app: {
      'selection-translate': {
        name: '選択翻訳',
        description: '選択したテキストを翻訳パネルで翻訳します',
      },
      copy: {
        name: 'コピー',
        description: 'テキストをクリップボードにコピーします',
      },
    },
    ocr: {
      capture: {
        name: '画面の文字を認識',
        description: '画面の範囲を選択して文字を認識します',
      },
    },
    workflow: {
      'ocr-run': {
        name: '認識して翻訳',
        description: '画面の範囲をキャプチャし、文字を認識して翻訳します',
      },
      'cursor-translate-word': {
        name: 'カーソル翻訳',
        description: 'カーソル下の単語や文を調べます',
      },
      'silent-input-translate-paste': {
        name: '入力翻訳',
        description: '入力欄のテキストを翻訳し、訳文に置き換えます',
      },
    },
  },
} satisfies TextTree;
