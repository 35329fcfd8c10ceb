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
  translation: {
    clipboardMonitor: '翻譯複製的文字',
    clipboardMonitorDescription: '翻譯你在其他應用程式中複製的文字',
    inputPlaceholder: '輸入要翻譯的文字',
  },
} satisfies TextTree;
