import type { TextTree } from '../../types';

export default {
  feature: {
    app: {
      'selection-translate': {
        name: 'Translate selection',
        description: 'Translate the selected text in the translation panel',
      },
      copy: {
        name: 'Copy',
        description: 'Copy the text to the clipboard',
      },
    },
    ocr: {
      capture: {
        name: 'Recognise screen text',
        description: 'Select a screen region and recognise its text',
      },
    },
    workflow: {
      'ocr-run': {
        name: 'Recognise and translate',
        description: 'Capture a screen region, recognise its text and translate it',
      },
      'cursor-translate-word': {
        name: 'Cursor lookup',
        description: 'Look up the word or sentence under the cursor',
      },
      'silent-input-translate-paste': {
        name: 'Translate what you type',
        description: 'Translate the text in the input box and paste the result in its place',
      },
    },
  },
} satisfies TextTree;
