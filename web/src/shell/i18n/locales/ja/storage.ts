import type { TextTree } from '../../types';

export default {
  storage: {
    retention: {
      label: '履歴の保存',
      none: '保存しない',
      limited: '最近の記録を保存',
      unlimited: 'すべて保存',
    },
    summary: {
      title: 'ストレージ使用量',
      total: '合計：{{size}}',
      noUsage: '保存されているデータはありません。',
      translationHistory: '翻訳履歴',
      ocrHistory: 'OCR 履歴',
      serviceStorage: 'サービスのストレージ',
    },
    count: {
      entries_one: '{{count}} 件の記録',
      entries_other: '{{count}} 件の記録',
      captures_one: '{{count}} 枚のキャプチャ',
      captures_other: '{{count}} 枚のキャプチャ',
    },
    clear: {
      historyConfirm: '「{{name}}」の履歴を削除しますか？元に戻せません。',
      success: '履歴を削除しました。',
      failed: '履歴を削除できませんでした。',
    },
    management: {
      historyTitle: '履歴のストレージ',
      historyDescription: 'サービスと機能ごとの翻訳履歴',
      ocrTitle: 'OCR 履歴',
      ocrDescription: '文字認識で保存した画面キャプチャ',
      serviceTitle: 'サービスのストレージ',
      serviceDescription: '拡張機能とサービスが保存しているデータとファイル',
      loadFailed: 'ストレージ使用量を読み込めませんでした。',
      ocrHistoryConfirm: 'OCR のキャプチャをすべて削除しますか？元に戻せません。',
      clearExtensionConfirm: '「{{name}}」が保存したデータを削除しますか？元に戻せません。',
      noHistories: '保存された履歴はありません。',
      clearAll: 'すべて削除',
      openHistorySettings: '履歴の設定',
      goToTranslationHistory: '翻訳履歴の設定',
      goToOcrHistory: 'OCR 履歴の設定',
      openOwner: '開く',
      ownerHost: '内蔵',
      ownerWorkflow: 'ワークフロー「{{name}}」',
    },
  },
} satisfies TextTree;
