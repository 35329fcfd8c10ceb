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
  translation: {
    clipboardMonitor: '翻译复制的文字',
    clipboardMonitorDescription: '翻译你在其他应用中复制的文字',
    thinkingActive: '思考中…',
    inputPlaceholder: '输入要翻译的文字',
  },
} satisfies TextTree;
