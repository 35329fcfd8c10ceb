import type { TextTree } from '../../types';

export default {
  history: {
    title: '履歴',
    empty: '翻訳履歴はまだありません',
  },
  statistics: {
    title: '統計',
    lastDays_one: '過去 {{count}} 日',
    lastDays_other: '過去 {{count}} 日',
  },
  library: {
    title: '単語帳',
    empty: '単語帳は空です',
  },
} satisfies TextTree;
