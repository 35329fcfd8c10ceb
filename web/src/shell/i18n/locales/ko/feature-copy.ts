import type { TextTree } from '../../types';

export default {
  featureCopy: {
    cursorLookup: {
      name: '커서 번역',
      headline: '가리키는 단어를 바로 찾아보기',
      body: '단어나 문장을 가리키고 단축키를 누르면, 동영상이나 이미지 속에서도 바로 옆에 번역이 나타납니다.',
      summary: '커서 아래의 단어나 문장 번역',
    },
    extensionCreation: {
      name: '나만의 확장 프로그램',
      headline: '믿을 수 있는 서비스를 연결하세요',
      body: '번역, 사전, 인식 서비스를 확장 프로그램으로 추가하거나 직접 만들 수 있습니다.',
      summary: '나만의 서비스로 $t(brandIdentity.displayName) 확장',
    },
    floatingCapsule: {
      name: '캡슐',
      headline: '선택한 곳 바로 옆의 동작',
      body: '어디서든 텍스트를 선택하면 번역, 복사, 검색과 나만의 워크플로를 담은 작은 막대가 나타납니다.',
      summary: '선택한 텍스트 옆에서 한 번의 클릭으로 실행',
    },
    inputTranslate: {
      name: '입력 번역',
      headline: '내 언어로 쓰고 상대의 언어로 보내기',
      body: '입력란에 쓰고 단축키를 누르면 텍스트가 번역문으로 바뀝니다.',
      summary: '입력한 텍스트를 번역문으로 바꾸기',
    },
    translationPanel: {
      name: '번역 패널',
      headline: '여러 번역을 나란히 비교',
      body: '텍스트를 선택하고 단축키를 누르면 커서 옆에 패널이 열려 선택한 번역 서비스들을 비교해 보여 줍니다.',
      summary: '커서 옆에서 번역 서비스 비교',
    },
  },
} satisfies TextTree;
