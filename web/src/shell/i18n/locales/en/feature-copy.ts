import type { TextTree } from '../../types';

export default {
  featureCopy: {
    cursorLookup: {
      name: 'Cursor lookup',
      headline: 'Look up any word you point at',
      body: 'Point at a word or sentence, even in a video or an image, press the shortcut and read the translation next to it.',
      summary: 'Translate the word or sentence under the cursor',
    },
    extensionCreation: {
      name: 'Your own extensions',
      headline: 'Bring the services you trust',
      body: 'Add translators, dictionaries and recognisers as extensions, or write one yourself.',
      summary: 'Extend $t(brandIdentity.displayName) with your own services',
    },
    floatingCapsule: {
      name: 'Capsule',
      headline: 'Actions right beside your selection',
      body: 'Select text anywhere and a small bar offers translate, copy, search and your own workflows.',
      summary: 'One-click actions next to selected text',
    },
    inputTranslate: {
      name: 'Translate as you type',
      headline: 'Write in your language, send in theirs',
      body: 'Type in any input box, press the shortcut and your text is replaced by its translation.',
      summary: 'Replace what you typed with its translation',
    },
    translationPanel: {
      name: 'Translation panel',
      headline: 'Several translations side by side',
      body: 'Select text and press the shortcut: the panel opens next to the cursor and compares the services you chose.',
      summary: 'Compare translation services next to the cursor',
    },
  },
} satisfies TextTree;
