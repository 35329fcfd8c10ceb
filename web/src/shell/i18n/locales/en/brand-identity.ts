import type { TextTree } from '../../types';

export default {
  brandIdentity: {
    displayName: 'Velnor',
    shortSlogan: 'Translate anything on screen',
    slogan: 'Select, point or capture: understand every text on your screen.',
  },
} satisfies TextTree;
