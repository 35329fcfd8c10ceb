import { describe, expect, it } from 'vitest';

import { barKeyMove, focusTarget, popupKeyMove, type FocusMove } from './focus-nav';

const T = true;
const F = false;

describe('focus movement', () => {
  it.each<[boolean[], number, FocusMove, number | null]>([
    [[T, T, T], 0, 'next', 1],
    [[T, T, T], 2, 'next', 0],
    [[T, F, T], 0, 'next', 2],
    [[T, F, F], 0, 'next', 0],
    [[T, T, T], 0, 'previous', 2],
    [[F, T, T, F], 1, 'previous', 2],
    [[T, T, T], -1, 'next', 0],
    [[T, T, F], -1, 'previous', 1],
    [[F, T, T, F], 2, 'first', 1],
    [[F, T, T, F], 1, 'last', 2],
    [[F, F], -1, 'next', null],
    [[], -1, 'first', null],
  ])('over %o from %i, %s → %o', (enabled, current, move, expected) => {
    expect(focusTarget(enabled, current, move)).toBe(expected);
  });

  it.each<[string, FocusMove | null, FocusMove | null]>([
    ['ArrowRight', 'next', 'next'],
    ['ArrowLeft', 'previous', 'previous'],
    ['ArrowDown', null, 'next'],
    ['ArrowUp', null, 'previous'],
    ['Home', 'first', 'first'],
    ['End', 'last', 'last'],
    ['Tab', null, null],
    ['a', null, null],
  ])('%s moves %s on the bar and %s in a popup', (key, bar, popup) => {
    expect(barKeyMove(key)).toBe(bar);
    expect(popupKeyMove(key)).toBe(popup);
  });
});
