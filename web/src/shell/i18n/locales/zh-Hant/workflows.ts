import type { TextTree } from '../../types';

export default {
  workflow: {
    title: '工作流程',
    goToWorkflow: '前往工作流程',
    empty: '還沒有工作流程',
  },
  buttonPicker: {
    title: '選擇按鈕',
    search: '搜尋動作',
  },
  executablePool: {
    title: '可用動作',
    empty: '沒有符合的動作',
  },
} satisfies TextTree;
