import type { TextTree } from '../../types';

export default {
  ocr: {
    title: 'Text recognition',
    error: {
      disabled: 'Text recognition is turned off in the settings.',
    },
  },
  nativeOcr: {
    languagePackMissing: 'Install the Tesseract language data for {{language}} with your package manager.',
  },
} satisfies TextTree;
