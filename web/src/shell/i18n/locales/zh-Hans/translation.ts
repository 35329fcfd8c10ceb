import type { TextTree } from '../../types';

export default {
  history: {
    title: '历史记录',
    empty: '还没有翻译记录',
  },
  statistics: {
    title: '统计',
    lastDays_one: '最近 {{count}} 天',
    lastDays_other: '最近 {{count}} 天',
  },
  library: {
    title: '生词本',
    empty: '生词本是空的',
  },
} satisfies TextTree;
