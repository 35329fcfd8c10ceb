import type { TextTree } from '../../types';

export default {
  history: {
    title: '기록',
    empty: '아직 번역 기록이 없습니다',
  },
  statistics: {
    title: '통계',
    lastDays_one: '최근 {{count}}일',
    lastDays_other: '최근 {{count}}일',
  },
  library: {
    title: '단어장',
    empty: '단어장이 비어 있습니다',
  },
} satisfies TextTree;
