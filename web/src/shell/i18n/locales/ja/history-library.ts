import type { TextTree } from '../../types';

export default {
  history: {
    searchPlaceholder: '履歴を検索',
    filters: 'フィルター',
    resetFilters: 'フィルターをリセット',
    clearFilters: 'フィルターをクリア',
    anyLanguage: 'すべて',
    startDate: '開始日',
    endDate: '終了日',
    noMatching: '一致する記録はありません',
    noHistory: '翻訳履歴はありません',
    lookupBadge: '辞書',
    deleteRecord: '削除',
    confirmDelete: 'この履歴を削除してもよろしいですか？',
    confirmBulkDelete: '選択した {{count}} 件の記録を削除してもよろしいですか？',
    deleteSelected: '選択項目を削除 ({{count}})',
    selectedCount: '{{count}} 件選択中',
    manage: '管理',
    exitManage: '終了',
    selectAll: 'すべて選択',
    deselectAll: '選択解除',
    refresh: '更新',
    todayCount: '今日: {{count}}',
    totalCount_one: '{{count}} 件',
    totalCount_other: '{{count}} 件',
    timeline: {
      today: '今日',
      yesterday: '昨日',
      earlier: 'それ以前',
    },
    time: {
      justNow: 'たった今',
      minutesAgo: '{{count}} 分前',
      today: '今日',
      yesterday: '昨日',
    },
  },
  statistics: {
    today: '今日',
    '7d': '7 日間',
    '30d': '30 日間',
    '90d': '90 日間',
    translationCount: '翻訳数',
    wordCount: '単語数',
    charCount: '文字',
    avgTranslationsPerDay: '1 日あたりの平均翻訳数',
    vsLastPeriod: '前期間比',
    notApplicable: '該当なし',
    translationTrend: '翻訳の推移',
    volumeTrend: '分量の推移',
    capabilityUsage: '機能の利用',
    sourceLangDist: '原文の言語',
    targetLangDist: '翻訳先の言語',
    other: 'その他',
    hourlyActivity: '活動時間帯',
    capabilityTabs: '統計の機能',
    noData: 'この期間のデータはありません',
  },
  library: {
    action: {
      unsave: 'ライブラリから削除',
    },
    error: {
      loadFailed: '読み込みに失敗しました',
      saveFailed: '保存に失敗しました',
      deleteFailed: '削除に失敗しました',
    },
    empty: {
      title: 'まだ何も保存されていません',
      hint: '翻訳中に ☆ をタップして保存',
    },
    confirmDelete: {
      withNote: 'この項目にはメモがあります。削除は元に戻せません。続けますか？',
      batch: '{{count}} 件を削除しますか？（メモ/タグ付き {{withNote}} 件）',
    },
    detail: {
      snapshotMissing: '翻訳のスナップショットがありません — 「再検索」をタップして取得',
    },
    textUnit: {
      word: '単語',
      phrase: 'フレーズ',
      sentence: '文',
    },
    addedBy: {
      manual: '手動',
      auto: '自動',
    },
    search: {
      placeholder: '保存した項目を検索',
    },
    filter: {
      allTextUnits: 'すべての単位',
      allSources: 'すべての追加方法',
    },
    sort: {
      addedDesc: '追加が新しい順',
      alpha: 'アルファベット順 (A → Z)',
      textUnit: '単位順',
      lastSeen: '最近見た順',
      seenCount: '回数が多い順',
    },
    total_one: '{{count}} 件',
    total_other: '{{count}} 件',
  },
  common: {
    detail: {
      emptyHint: '項目を選択すると詳細が表示されます',
    },
  },
  mainPanel: {
    description: {
      library: '保存した単語や文とその結果',
    },
  },
} satisfies TextTree;
