import type { TextTree } from '../../types';

export default {
  history: {
    title: 'History',
    empty: 'No translations yet',
  },
  statistics: {
    title: 'Statistics',
    lastDays_one: 'Last {{count}} day',
    lastDays_other: 'Last {{count}} days',
  },
  library: {
    title: 'Library',
    empty: 'Your library is empty',
  },
} satisfies TextTree;
