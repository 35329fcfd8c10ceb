import type { TextTree } from '../../types';

export default {
  history: {
    searchPlaceholder: 'Search history',
    filters: 'Filters',
    resetFilters: 'Reset filters',
    clearFilters: 'Clear filters',
    anyLanguage: 'Any',
    startDate: 'Start date',
    endDate: 'End date',
    noMatching: 'No matching records',
    noHistory: 'No translation history',
    lookupBadge: 'Lookup',
    deleteRecord: 'Delete',
    confirmDelete: 'Are you sure you want to delete this history record?',
    confirmBulkDelete: 'Are you sure you want to delete {{count}} selected records?',
    deleteSelected: 'Delete selected ({{count}})',
    selectedCount: '{{count}} selected',
    manage: 'Manage',
    exitManage: 'Exit',
    selectAll: 'Select all',
    deselectAll: 'Deselect all',
    refresh: 'Refresh',
    todayCount: 'Today: {{count}}',
    totalCount_one: '{{count}} record',
    totalCount_other: '{{count}} records',
    timeline: {
      today: 'Today',
      yesterday: 'Yesterday',
      earlier: 'Earlier',
    },
    time: {
      justNow: 'Just now',
      minutesAgo: '{{count}} min ago',
      today: 'Today',
      yesterday: 'Yesterday',
    },
  },
  statistics: {
    today: 'Today',
    '7d': '7 Days',
    '30d': '30 Days',
    '90d': '90 Days',
    translationCount: 'Translations',
    wordCount: 'Words',
    charCount: 'chars',
    avgTranslationsPerDay: 'Avg. Translations / Day',
    vsLastPeriod: 'vs last period',
    notApplicable: 'N/A',
    translationTrend: 'Translation Trend',
    volumeTrend: 'Volume Trend',
    capabilityUsage: 'Capability Usage',
    sourceLangDist: 'Source Languages',
    targetLangDist: 'Target Languages',
    other: 'Other',
    hourlyActivity: 'Active Hours',
    capabilityTabs: 'Statistics capability',
    noData: 'No data for this period',
  },
  library: {
    action: {
      unsave: 'Remove from Library',
    },
    error: {
      loadFailed: 'Failed to load',
      saveFailed: 'Failed to save',
      deleteFailed: 'Failed to delete',
    },
    empty: {
      title: 'Nothing saved yet',
      hint: 'Tap ☆ when translating to save',
    },
    confirmDelete: {
      withNote: 'This entry has a note. Deletion is permanent. Continue?',
      batch: 'Delete {{count}} entries ({{withNote}} with notes/tags)?',
    },
    detail: {
      snapshotMissing: 'No translation snapshot — tap "Re-query" to fetch',
    },
    textUnit: {
      word: 'Word',
      phrase: 'Phrase',
      sentence: 'Sentence',
    },
    addedBy: {
      manual: 'Manual',
      auto: 'Auto',
    },
    search: {
      placeholder: 'Search saved entries',
    },
    filter: {
      allTextUnits: 'All text units',
      allSources: 'All capabilities',
    },
    sort: {
      addedDesc: 'Recently added',
      alpha: 'A → Z',
      textUnit: 'By text unit',
      lastSeen: 'Recently seen',
      seenCount: 'Most frequent',
    },
    total_one: '{{count}} entry',
    total_other: '{{count}} entries',
  },
  common: {
    detail: {
      emptyHint: 'Select an item to view details',
    },
  },
  mainPanel: {
    description: {
      library: 'Words and sentences you saved, with their results',
    },
  },
} satisfies TextTree;
