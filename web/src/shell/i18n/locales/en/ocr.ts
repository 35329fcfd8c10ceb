import type { TextTree } from '../../types';

export default {
  ocr: {
    title: 'Text recognition',
    error: {
      disabled: 'Text recognition is turned off in the settings.',
      captureInProgress: 'A previous capture is still in progress',
      noService: 'No OCR capability configured',
    },
    captureFailedWithReason: 'Screenshot failed: {{reason}}',
  },
  nativeOcr: {
    languagePackMissing: 'Install the Tesseract language data for {{language}} with your package manager.',
  },
} satisfies TextTree;
