import type { TextTree } from '../../types';

export default {
  history: {
    searchPlaceholder: '搜索历史',
    filters: '筛选',
    resetFilters: '重置筛选',
    clearFilters: '清除筛选',
    anyLanguage: '全部',
    startDate: '开始日期',
    endDate: '结束日期',
    noMatching: '没有匹配的记录',
    noHistory: '暂无翻译历史',
    lookupBadge: '查词',
    deleteRecord: '删除',
    confirmDelete: '确定要删除这条历史记录吗？',
    confirmBulkDelete: '确定要删除选中的 {{count}} 条记录吗？',
    deleteSelected: '删除所选 ({{count}})',
    selectedCount: '已选 {{count}} 项',
    manage: '管理',
    exitManage: '退出',
    selectAll: '全选',
    deselectAll: '取消全选',
    refresh: '刷新',
    todayCount: '今日：{{count}}',
    totalCount_one: '{{count}} 条记录',
    totalCount_other: '{{count}} 条记录',
    timeline: {
      today: '今天',
      yesterday: '昨天',
      earlier: '更早',
    },
    time: {
      justNow: '刚刚',
      minutesAgo: '{{count}} 分钟前',
      today: '今天',
      yesterday: '昨天',
    },
  },
  statistics: {
    today: '今天',
    '7d': '7 天',
    '30d': '30 天',
    '90d': '90 天',
    translationCount: '翻译次数',
    wordCount: '词数',
    charCount: '字符',
    avgTranslationsPerDay: '日均翻译次数',
    vsLastPeriod: '较上一周期',
    notApplicable: '不适用',
    translationTrend: '翻译趋势',
    volumeTrend: '文本量趋势',
    capabilityUsage: '能力使用情况',
    sourceLangDist: '源语言',
    targetLangDist: '目标语言',
    other: '其他',
    hourlyActivity: '活跃时段',
    capabilityTabs: '统计能力',
    noData: '此期间暂无数据',
  },
  library: {
    action: {
      unsave: '从收藏中移除',
    },
    error: {
      loadFailed: '加载失败',
      saveFailed: '保存失败',
      deleteFailed: '删除失败',
    },
    empty: {
      title: '还没有收藏',
      hint: '翻译时点击 ☆ 即可收藏',
    },
    confirmDelete: {
      withNote: '此条目有笔记，删除后无法恢复。是否继续？',
      batch: '删除 {{count}} 个条目（其中 {{withNote}} 个有笔记/标签）？',
    },
    detail: {
      snapshotMissing: '没有翻译快照 — 点击“重新查询”获取',
    },
    textUnit: {
      word: '单词',
      phrase: '短语',
      sentence: '句子',
    },
    addedBy: {
      manual: '手动',
      auto: '自动',
    },
    search: {
      placeholder: '搜索收藏',
    },
    filter: {
      allTextUnits: '全部类型',
      allSources: '全部来源',
    },
    sort: {
      addedDesc: '最近添加',
      alpha: '按字母 A → Z',
      textUnit: '按类型',
      lastSeen: '最近出现',
      seenCount: '出现最多',
    },
    total_one: '{{count}} 个条目',
    total_other: '{{count}} 个条目',
  },
  common: {
    detail: {
      emptyHint: '选择一项以查看详情',
    },
  },
  mainPanel: {
    description: {
      library: '你收藏的单词和句子及其结果',
    },
  },
} satisfies TextTree;
