import type { TextTree } from '../../types';

export default {
  brandIdentity: {
    displayName: 'Velnor',
    shortSlogan: '画面の文字を、そのまま翻訳',
    slogan: '選択しても、指しても、キャプチャしても。画面上のすべての文字を理解しよう。',
  },
} satisfies TextTree;
