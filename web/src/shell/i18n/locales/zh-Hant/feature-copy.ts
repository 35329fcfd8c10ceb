import type { TextTree } from '../../types';

export default {
  featureCopy: {
    cursorLookup: {
      name: '游標取詞',
      headline: '指到哪裡，查到哪裡',
      body: '把游標指向單字或句子，即使在影片或圖片裡，按下快速鍵就能在旁邊看到譯文。',
      summary: '翻譯游標下的單字或句子',
    },
    extensionCreation: {
      name: '自訂擴充功能',
      headline: '接入你信任的服務',
      body: '以擴充功能的形式加入翻譯、字典和辨識服務，也可以自己寫一個。',
      summary: '用自己的服務擴充 $t(brandIdentity.displayName)',
    },
    floatingCapsule: {
      name: '膠囊',
      headline: '動作就在選取範圍旁',
      body: '在任何地方選取文字，小工具列就會提供翻譯、複製、搜尋和你自己的工作流程。',
      summary: '在選取的文字旁一鍵執行動作',
    },
    inputTranslate: {
      name: '輸入翻譯',
      headline: '用母語寫，用對方的語言傳',
      body: '在任何輸入框中輸入文字，按下快速鍵，原文就會被換成譯文。',
      summary: '把輸入的文字換成譯文',
    },
    translationPanel: {
      name: '翻譯面板',
      headline: '多個譯文並排對照',
      body: '選取文字後按下快速鍵，面板就會在游標旁開啟，比較你選擇的各個翻譯服務。',
      summary: '在游標旁比較多個翻譯服務',
    },
  },
} satisfies TextTree;
