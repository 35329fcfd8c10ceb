import type { TextTree } from '../../types';

export default {
  history: {
    searchPlaceholder: '搜尋歷史',
    filters: '篩選',
    resetFilters: '重設篩選',
    clearFilters: '清除篩選',
    anyLanguage: '全部',
    startDate: '開始日期',
    endDate: '結束日期',
    noMatching: '沒有符合的記錄',
    noHistory: '尚無翻譯歷史',
    lookupBadge: '查詞',
    deleteRecord: '刪除',
    confirmDelete: '確定要刪除這筆歷史記錄嗎？',
    confirmBulkDelete: '確定要刪除選取的 {{count}} 筆記錄嗎？',
    deleteSelected: '刪除所選 ({{count}})',
    selectedCount: '已選 {{count}} 項',
    manage: '管理',
    exitManage: '退出',
    selectAll: '全選',
    deselectAll: '取消全選',
    refresh: '重新整理',
    todayCount: '今日：{{count}}',
    totalCount_one: '{{count}} 筆記錄',
    totalCount_other: '{{count}} 筆記錄',
    timeline: {
      today: '今天',
      yesterday: '昨天',
      earlier: '更早',
    },
    time: {
      justNow: '剛剛',
      minutesAgo: '{{count}} 分鐘前',
      today: '今天',
      yesterday: '昨天',
    },
  },
  statistics: {
    today: '今天',
    '7d': '7 天',
    '30d': '30 天',
    '90d': '90 天',
    translationCount: '翻譯次數',
    wordCount: '詞數',
    charCount: '字元',
    avgTranslationsPerDay: '每日平均翻譯次數',
    vsLastPeriod: '較上一期間',
    notApplicable: '不適用',
    translationTrend: '翻譯趨勢',
    volumeTrend: '文字量趨勢',
    capabilityUsage: '功能使用情況',
    sourceLangDist: '來源語言',
    targetLangDist: '目標語言',
    other: '其他',
    hourlyActivity: '活躍時段',
    capabilityTabs: '統計功能',
    noData: '此期間沒有資料',
  },
  library: {
    action: {
      unsave: '從收藏中移除',
    },
    error: {
      loadFailed: '載入失敗',
      saveFailed: '儲存失敗',
      deleteFailed: '刪除失敗',
    },
    empty: {
      title: '還沒有收藏',
      hint: '翻譯時點選 ☆ 即可收藏',
    },
    confirmDelete: {
      withNote: '此項目有筆記，刪除後無法復原。是否繼續？',
      batch: '刪除 {{count}} 個項目（其中 {{withNote}} 個有筆記/標籤）？',
    },
    detail: {
      snapshotMissing: '沒有翻譯快照 — 點選「重新查詢」取得',
    },
    textUnit: {
      word: '單字',
      phrase: '片語',
      sentence: '句子',
    },
    addedBy: {
      manual: '手動',
      auto: '自動',
    },
    search: {
      placeholder: '搜尋收藏',
    },
    filter: {
      allTextUnits: '全部類型',
      allSources: '全部來源',
    },
    sort: {
      addedDesc: '最近新增',
      alpha: '依字母 A → Z',
      textUnit: '依類型',
      lastSeen: '最近出現',
      seenCount: '出現最多',
    },
    total_one: '{{count}} 個項目',
    total_other: '{{count}} 個項目',
  },
  common: {
    detail: {
      emptyHint: '選取一項以檢視詳細資料',
    },
  },
  mainPanel: {
    description: {
      library: '你收藏的單字和句子及其結果',
    },
  },
} satisfies TextTree;
