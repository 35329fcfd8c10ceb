import { describe, expect, it } from 'vitest';
import { contactLanguage, practiceTexts } from './demo-content';
import {
  emptyVisit,
  isShortcutDone,
  isStepComplete,
  missingItems,
  pairForInterfaceLanguage,
  progressWith,
  readProgress,
  shownLanguagePair,
  visitAfterShortcutChange,
  visitAfterTrigger,
  type SetupProgress,
} from './progress';

const SELECTION = 'app:translation/selection-translate';
const INPUT = 'app:workflow/silent-input-translate-paste';
const CURSOR = 'app:workflow/cursor-translate-word';
const allBound = { [SELECTION]: 'Ctrl+Alt+Y', [INPUT]: 'Ctrl+Alt+I', [CURSOR]: 'Ctrl+Alt+L' };
const allHandled: SetupProgress = { selectionTranslateShortcut: 'handled', inputTranslateShortcut: 'handled', cursorLookupShortcut: 'handled' };
const pair = { target: 'en', alternate: 'es' };

describe('setup progress', () => {
  it('keeps only the known fields and marks; "unset" removes a field', () => {
    expect(readProgress({ selectionTranslateShortcut: 'handled', floatingCapsule: 'explicit-none', other: 'handled', cursorLookupShortcut: 'yes' })).toEqual({
      selectionTranslateShortcut: 'handled',
      floatingCapsule: 'explicit-none',
    });
    expect(readProgress(['handled'])).toEqual({});
    expect(progressWith({ inputTranslateShortcut: 'handled' }, 'inputTranslateShortcut', 'unset')).toEqual({});
  });

  it('a shortcut handled before is done until it is changed in this visit; a change after trying it keeps it done', () => {
    const visit = emptyVisit();
    expect(isShortcutDone(visit, allHandled, 'selection')).toBe(true);
    const changed = visitAfterShortcutChange(visit, 'selection')!;
    expect(isShortcutDone(changed, allHandled, 'selection')).toBe(false);
    const tried = visitAfterTrigger(changed, 'selection');
    expect(isShortcutDone(tried, {}, 'selection')).toBe(true);
    expect(visitAfterShortcutChange(tried, 'selection')).toBeNull();
  });

  it('lists what is missing per step, by whether the shortcut has a binding', () => {
    const visit = emptyVisit();
    expect(missingItems('selection', { visit, progress: {}, bindings: {}, pair })).toEqual([
      'selectionTranslateConfigureAndTrigger',
      'inputTranslateConfigureAndComplete',
    ]);
    expect(missingItems('cursor', { visit, progress: {}, bindings: allBound, pair })).toEqual([
      'selectionTranslateTrigger',
      'inputTranslateComplete',
      'cursorLookupTrigger',
    ]);
    expect(isStepComplete('language', { visit, progress: {}, bindings: {}, pair })).toBe(true);
    expect(isStepComplete('cursor', { visit, progress: allHandled, bindings: allBound, pair })).toBe(true);
  });

  it('the selection step also needs a valid language pair', () => {
    const inputs = { visit: emptyVisit(), progress: allHandled, bindings: allBound };
    expect(isStepComplete('selection', { ...inputs, pair })).toBe(true);
    expect(isStepComplete('selection', { ...inputs, pair: { target: 'en', alternate: 'en-US' } })).toBe(false);
  });

  it.each([
    ['ja', { target: 'ja', alternate: 'en' }],
    ['en', { target: 'en', alternate: 'es' }],
    ['zh-Hant', { target: 'zh-Hant', alternate: 'en' }],
  ])('interface language %s suggests %o', (language, expected) => {
    expect(pairForInterfaceLanguage(language)).toEqual(expected);
  });

  it('shows the pending pair first, else the stored target with its alternate made valid, else the system suggestion', () => {
    expect(shownLanguagePair({ target: 'ja', alternate: 'en' }, { target: 'fr', alternate: 'de' }, ['en'])).toEqual({ target: 'ja', alternate: 'en' });
    expect(shownLanguagePair(null, { target: 'fr', alternate: 'fr' }, ['en'])).toEqual({ target: 'fr', alternate: 'en' });
    expect(shownLanguagePair(null, { target: null, alternate: 'en' }, ['ko-KR'])).toEqual({ target: 'ko', alternate: 'en' });
  });
});

describe('practice texts', () => {
  it('the contact writes in what the user writing in the interface language is translated into', () => {
    expect(contactLanguage('en', { target: 'en', alternate: 'es' })).toBe('es');
    expect(contactLanguage('ja', { target: 'ja', alternate: 'en' })).toBe('en');
    expect(contactLanguage('en', { target: 'ja', alternate: 'en' })).toBe('ja');
    const texts = practiceTexts('ja', { target: 'ja', alternate: 'en' });
    expect(texts.contact.greeting).toMatch(/book club/);
    expect(texts.preparedMessage).toMatch(/七時/);
    expect(practiceTexts('en', { target: 'en', alternate: 'sw' }).contact.name).toBe('Emma');
  });
});
