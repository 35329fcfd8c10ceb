import type { TextTree } from '../../types';

export default {
  brandIdentity: {
    displayName: 'Velnor',
    shortSlogan: '화면 속 텍스트를 바로 번역',
    slogan: '선택하고, 가리키고, 캡처하세요. 화면의 모든 텍스트를 이해할 수 있습니다.',
  },
} satisfies TextTree;
