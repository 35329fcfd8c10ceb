import type { TextTree } from '../../types';

export default {
  workflow: {
    title: '워크플로',
    goToWorkflow: '워크플로로 이동',
    empty: '아직 워크플로가 없습니다',
  },
  buttonPicker: {
    title: '버튼 선택',
    search: '동작 검색',
  },
  executablePool: {
    title: '사용할 수 있는 동작',
    empty: '일치하는 동작이 없습니다',
  },
} satisfies TextTree;
