import type { TextTree } from '../../types';

export default {
  ocr: {
    title: '文字認識',
    error: {
      disabled: '文字認識は設定でオフになっています。',
      captureInProgress: '前回のキャプチャがまだ進行中です',
      noService: 'OCR 機能が設定されていません',
    },
    captureFailedWithReason: 'スクリーンショットに失敗しました: {{reason}}',
  },
  nativeOcr: {
    languagePackMissing: 'パッケージマネージャーで {{language}} の Tesseract 言語データをインストールしてください。',
  },
} satisfies TextTree;
