import type { TextTree } from '../../types';

export default {
  featureCopy: {
    cursorLookup: {
      name: '光标取词',
      headline: '指哪儿查哪儿',
      body: '把光标指向单词或句子，即使在视频或图片里，按下快捷键就能在旁边看到译文。',
      summary: '翻译光标下的单词或句子',
    },
    extensionCreation: {
      name: '自定义扩展',
      headline: '接入你信任的服务',
      body: '以扩展的形式添加翻译、词典和识别服务，也可以自己编写一个。',
      summary: '用自己的服务扩展 $t(brandIdentity.displayName)',
    },
    floatingCapsule: {
      name: '胶囊',
      headline: '操作就在选区旁边',
      body: '在任何地方选中文字，小工具栏就会提供翻译、复制、搜索和你自己的工作流。',
      summary: '在选中文字旁一键执行操作',
    },
    inputTranslate: {
      name: '输入翻译',
      headline: '用母语写，用对方的语言发',
      body: '在任意输入框中输入文字，按下快捷键，原文就会被替换成译文。',
      summary: '把输入的文字替换为译文',
    },
    translationPanel: {
      name: '翻译面板',
      headline: '多个译文并排对照',
      body: '选中文字后按下快捷键，面板就会在光标旁打开，对比你所选的各个翻译服务。',
      summary: '在光标旁对比多个翻译服务',
    },
  },
} satisfies TextTree;
