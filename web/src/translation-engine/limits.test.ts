// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../host';
import { fakeTransport, type FakeTransport } from '../host/fakeTransport';
import { checkInputLimit, isBlurPendingCancel, isShowStale, isTranslationStillOpenWith, type WindowLifecycleRecord } from './limits';
import { guessTextLanguage, joinWrappedLines, lightClean, wordAtIndex } from './textCleanup';

describe('input limits', () => {
  it.each([
    [0, 5, true],
    [-3, 5, true],
    [Number.NaN, 5, true],
    [Number.POSITIVE_INFINITY, 5, true],
    [10.9, 10, true],
    [10.9, 11, false],
  ])('maxChars %s with %s characters: allowed %s', (maxChars, length, allowed) => {
    expect(checkInputLimit({ text: 'x'.repeat(length), maxChars, kind: 'safety', scope: 'active-input' }).allowed).toBe(allowed);
  });

  it('answers what was refused', () => {
    expect(checkInputLimit({ text: 'x'.repeat(200_001), maxChars: 200_000, kind: 'safety', scope: 'lookup-input' })).toEqual({
      allowed: false,
      actualChars: 200_001,
      kind: 'safety',
      maxChars: 200_000,
      scope: 'lookup-input',
    });
  });
});

describe('translation window checks', () => {
  let host: FakeTransport;
  let current: WindowLifecycleRecord | null;
  beforeEach(() => {
    current = null;
    host = fakeTransport((cmd) => (cmd === 'get_window_lifecycle_state' ? current : null));
    setTransport(host);
  });
  afterEach(() => setTransport(null));

  const state = (visible: boolean, focused: boolean, pinned: boolean) => ({ label: 'translation' as const, visible, focused, maximized: false, pinned });

  it('a visible, unfocused, pinned window is held; an explicit open keeps an unfocused one', () => {
    expect(isTranslationStillOpenWith(state(true, false, true), null)).toBe(true);
    expect(isTranslationStillOpenWith(state(true, false, false), null)).toBe(false);
    expect(isTranslationStillOpenWith(state(true, false, false), { label: 'translation', version: 1, intent: 'show', openIntent: 'explicitOpen' })).toBe(true);
  });

  it('does not cancel a blur-pending request inside the settling period', async () => {
    current = { label: 'translation', version: 3, intent: 'show', openIntent: 'explicitOpen', settlingUntilMs: Date.now() + 60_000 };
    expect(await isBlurPendingCancel(state(true, false, false), '[t]')).toBe(false);
    current = { ...current, settlingUntilMs: Date.now() - 1 };
    expect(await isBlurPendingCancel(state(true, false, false), '[t]')).toBe(true);
  });

  it('a show overtaken by a later hide is stale and hidden again by a guarded hide', async () => {
    current = { label: 'translation', version: 6, intent: 'hide' };
    expect(await isShowStale({ label: 'translation', version: 5, intent: 'show' }, '[t]')).toBe(true);
    expect(host.calls.at(-1)).toEqual({
      cmd: 'hide_window_if_lifecycle_current',
      args: { label: 'translation', expectedVersion: 6, expectedIntent: 'hide' },
    });
    current = { label: 'translation', version: 5, intent: 'show' };
    expect(await isShowStale({ label: 'translation', version: 5, intent: 'show' }, '[t]')).toBe(false);
  });
});

describe('text clean-up', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('removes invisible characters and joins wrapped lines by script', () => {
    expect(lightClean(' a\u200bb\u00ad ')).toBe('ab');
    expect(joinWrappedLines('你好\n世界')).toBe('你好世界');
    expect(joinWrappedLines('hello\n  world')).toBe('hello world');
    expect(joinWrappedLines('你好，\n世界')).toBe('你好，世界');
    expect(joinWrappedLines('one\ntwo\n\n\nthree')).toBe('one two\n\nthree');
  });

  it('finds the word at an index and guesses the language by script', () => {
    expect(wordAtIndex('hello big world', 7, 'en')).toBe('big');
    expect(wordAtIndex('hello   world', 6, 'en')).toBe('hello');
    expect(guessTextLanguage('漢字とカタカナ')).toBe('ja');
    expect(guessTextLanguage('abc 漢字', 4)).toBe('zh');
    expect(guessTextLanguage('한국어')).toBe('ko');
    expect(guessTextLanguage('plain')).toBe('en');
  });
});
