import type { TextTree } from '../../types';

export default {
  services: {
    title: '서비스',
    empty: '아직 설정된 서비스가 없습니다',
  },
  extensions: {
    title: '확장 프로그램',
    unsavedChangesTitle: '저장하지 않은 변경 사항을 버릴까요?',
    unsavedChangesDescription: '이 확장 프로그램의 변경 사항이 저장되지 않았으며, 나가면 사라집니다.',
    unsavedChangesDiscard: '변경 사항 버리기',
  },
  marketplace: {
    serviceCount_one: '서비스 {{count}}개',
    serviceCount_other: '서비스 {{count}}개',
  },
  activation: {
    always: '항상 활성',
    onDemand: '사용할 때 활성',
  },
} satisfies TextTree;
