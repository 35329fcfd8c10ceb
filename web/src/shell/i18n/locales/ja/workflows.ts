import type { TextTree } from '../../types';

export default {
  workflow: {
    title: 'ワークフロー',
    goToWorkflow: 'ワークフローへ移動',
    empty: 'ワークフローはまだありません',
  },
  buttonPicker: {
    title: 'ボタンを選択',
    search: '操作を検索',
  },
  executablePool: {
    title: '利用できる操作',
    empty: '一致する操作はありません',
  },
} satisfies TextTree;
