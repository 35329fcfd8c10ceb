import type { TextTree } from '../../types';

export default {
  history: {
    title: '歷史記錄',
    empty: '還沒有翻譯記錄',
  },
  statistics: {
    title: '統計',
    lastDays_one: '最近 {{count}} 天',
    lastDays_other: '最近 {{count}} 天',
  },
  library: {
    title: '單字本',
    empty: '單字本是空的',
  },
} satisfies TextTree;
