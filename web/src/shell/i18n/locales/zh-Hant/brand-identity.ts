import type { TextTree } from '../../types';

export default {
  brandIdentity: {
    displayName: 'Velnor',
    shortSlogan: '螢幕上的文字，隨手翻譯',
    slogan: '選取、指向或擷圖，讀懂螢幕上的每一段文字。',
  },
} satisfies TextTree;
