import type { TextTree } from '../../types';

export default {
  brandIdentity: {
    displayName: 'Velnor',
    shortSlogan: '屏幕上的文字，随手翻译',
    slogan: '划词、指向或截图，读懂屏幕上的每一段文字。',
  },
} satisfies TextTree;
