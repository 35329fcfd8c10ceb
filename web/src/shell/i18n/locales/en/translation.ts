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
  translation: {
    clipboardMonitor: 'Translate copied text',
    clipboardMonitorDescription: 'Translate text that you copy in other applications',
    thinkingActive: 'Thinking…',
    inputPlaceholder: 'Enter text to translate',
  },
} satisfies TextTree;
