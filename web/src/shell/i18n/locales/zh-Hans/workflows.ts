import type { TextTree } from '../../types';

export default {
  workflow: {
    title: '工作流',
    goToWorkflow: '前往工作流',
    empty: '还没有工作流',
  },
  buttonPicker: {
    title: '选择按钮',
    search: '搜索操作',
  },
  executablePool: {
    title: '可用操作',
    empty: '没有匹配的操作',
  },
} satisfies TextTree;
