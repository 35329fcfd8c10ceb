import type { TextTree } from '../../types';

export default {
  common: {
    action: {
      add: '追加',
      back: '戻る',
      cancel: 'キャンセル',
      clear: 'クリア',
      close: '閉じる',
      confirm: '確認',
      continue: '続ける',
      copy: 'コピー',
      delete: '削除',
      manage: '管理',
      edit: '編集',
      open: '開く',
      remove: '取り除く',
      reset: 'リセット',
      retry: '再試行',
      save: '保存',
    },
    validation: {
      required: 'この項目は必須です',
      invalidNumber: '数値を入力してください',
      invalidUrl: 'http:// または https:// で始まるアドレスを入力してください',
      outOfRange: '{{min}} から {{max}} までの値を入力してください',
      clamped: '範囲外のため {{value}} にしました（{{min}}〜{{max}}）',
    },
    empty: {
      noData: 'まだ何もありません',
      noResults: '結果がありません',
    },
    count: {
      items_one: '{{count}} 件',
      items_other: '{{count}} 件',
    },
    badge: {
      default: '既定',
    },
    feedback: {
      copied: 'コピーしました',
      saved: '保存しました',
      error: '問題が発生しました。もう一度お試しください。',
    },
    status: {
      loading: '読み込み中…',
      enabled: 'オン',
      disabled: 'オフ',
      deleted: '削除済み',
      comingSoon: '近日公開',
    },
    processPicker: {
      title: 'アプリケーションを選択',
      placeholder: 'プロセス名を追加',
      pickFromRunning: '実行中のアプリから選択',
      browseExe: '参照…',
      runningAppsTitle: '実行中のアプリケーション',
      search: '実行中のアプリケーションを検索',
      empty: '一致するアプリケーションはありません',
    },
  },
} satisfies TextTree;
