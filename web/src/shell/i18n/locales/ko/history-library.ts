import type { TextTree } from '../../types';

export default {
  history: {
    searchPlaceholder: '기록 검색',
    filters: '필터',
    resetFilters: '필터 초기화',
    clearFilters: '필터 지우기',
    anyLanguage: '전체',
    startDate: '시작 날짜',
    endDate: '종료 날짜',
    noMatching: '일치하는 기록이 없습니다',
    noHistory: '번역 기록이 없습니다',
    lookupBadge: '사전',
    deleteRecord: '삭제',
    confirmDelete: '이 기록을 삭제하시겠습니까?',
    confirmBulkDelete: '선택한 기록 {{count}}개를 삭제하시겠습니까?',
    deleteSelected: '선택 항목 삭제 ({{count}})',
    selectedCount: '{{count}}개 선택됨',
    manage: '관리',
    exitManage: '종료',
    selectAll: '모두 선택',
    deselectAll: '선택 해제',
    refresh: '새로 고침',
    todayCount: '오늘: {{count}}',
    totalCount_one: '기록 {{count}}개',
    totalCount_other: '기록 {{count}}개',
    timeline: {
      today: '오늘',
      yesterday: '어제',
      earlier: '이전',
    },
    time: {
      justNow: '방금',
      minutesAgo: '{{count}}분 전',
      today: '오늘',
      yesterday: '어제',
    },
  },
  statistics: {
    today: '오늘',
    '7d': '7일',
    '30d': '30일',
    '90d': '90일',
    translationCount: '번역 수',
    wordCount: '단어 수',
    charCount: '자',
    avgTranslationsPerDay: '하루 평균 번역 수',
    vsLastPeriod: '이전 기간 대비',
    notApplicable: '해당 없음',
    translationTrend: '번역 추이',
    volumeTrend: '분량 추이',
    capabilityUsage: '기능 사용량',
    sourceLangDist: '원문 언어',
    targetLangDist: '대상 언어',
    other: '기타',
    hourlyActivity: '활동 시간대',
    capabilityTabs: '통계 기능',
    noData: '이 기간에는 데이터가 없습니다',
  },
  library: {
    action: {
      unsave: '라이브러리에서 제거',
    },
    error: {
      loadFailed: '불러오지 못했습니다',
      saveFailed: '저장하지 못했습니다',
      deleteFailed: '삭제하지 못했습니다',
    },
    empty: {
      title: '아직 저장된 항목이 없습니다',
      hint: '번역할 때 ☆ 를 눌러 저장하세요',
    },
    confirmDelete: {
      withNote: '이 항목에는 메모가 있습니다. 삭제하면 되돌릴 수 없습니다. 계속하시겠습니까?',
      batch: '{{count}}개 항목을 삭제하시겠습니까? (메모/태그 있음 {{withNote}}개)',
    },
    detail: {
      snapshotMissing: '번역 스냅샷이 없습니다 — "다시 조회"를 눌러 가져오세요',
    },
    textUnit: {
      word: '단어',
      phrase: '구',
      sentence: '문장',
    },
    addedBy: {
      manual: '수동',
      auto: '자동',
    },
    search: {
      placeholder: '저장한 항목 검색',
    },
    filter: {
      allTextUnits: '모든 단위',
      allSources: '모든 추가 방식',
    },
    sort: {
      addedDesc: '최근 추가순',
      alpha: '가나다순 (A → Z)',
      textUnit: '단위순',
      lastSeen: '최근 본 순',
      seenCount: '많이 본 순',
    },
    total_one: '{{count}}개 항목',
    total_other: '{{count}}개 항목',
  },
  common: {
    detail: {
      emptyHint: '항목을 선택하면 자세한 내용이 표시됩니다',
    },
  },
  mainPanel: {
    description: {
      library: '저장한 단어와 문장, 그리고 그 결과',
    },
  },
} satisfies TextTree;
