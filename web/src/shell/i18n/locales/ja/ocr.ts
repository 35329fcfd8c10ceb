import type { TextTree } from '../../types';

export default {
  ocr: {
    title: '文字認識',
    error: {
      disabled: '文字認識は設定でオフになっています。',
    },
  },
  nativeOcr: {
    languagePackMissing: 'パッケージマネージャーで {{language}} の Tesseract 言語データをインストールしてください。',
  },
} satisfies TextTree;
